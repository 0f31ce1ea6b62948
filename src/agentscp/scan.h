// The inventory of runnable files in the managed directory, as the scripts-sync reports it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "messages/messages.h"

namespace orvo::agentscp {

// One listed file, the very record the inventory sync reports.
using InventoryItem = messages::ScriptsSyncEntry;

// What a scan found. When error is set, items holds what was gathered before the failure
// and nothing should be reported to the server.
struct ScanResult {
  std::vector<InventoryItem> items;
  std::optional<Error> error;
};

// Lists every file below dir that looks like a script or program: any execute bit set, or an
// extension (compared in lower case) among .sh .bash .py .pl .ps1 .cmd .bat .exe. The order
// is that of the walk: entries of each directory in byte order of their names, subdirectories
// entered where they fall, so a.sh comes before b/x.sh and that before c.sh.
//
// dir is trimmed of white space; an empty text, or one naming something other than a
// directory, gives no items and no error. A dir that cannot be looked up gives its error
// ("stat DIR: ..."). dir itself may be a link to a directory; links below it are listed as
// what they are and never entered. A directory that cannot be read or an entry that cannot
// be examined stops the scan with its error. A listed file that cannot be read (or is not a
// regular file, such as a FIFO or a device) is left out silently. Every candidate is read in
// full on every call; memory use does not grow with file sizes. Changes nothing on disk.
ScanResult ScanDirectory(std::string_view dir);

}  // namespace orvo::agentscp
