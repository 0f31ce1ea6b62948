// FileFacts from what Windows says about a file, mapped as Go's os.Stat does on Windows.
#pragma once

#include <windows.h>

#include <cstdint>

#include "platform/dir_walk.h"

namespace orvo::platform {

// Windows has no rwx bits: 0444 for a read-only file, else 0666, and the execute bits added
// for a directory (0555 or 0777). A symbolic link or junction (by its reparse tag) is a link,
// which gets no directory bits. size is the file's length (for a link, what the file system
// keeps for the link itself: Windows stores no target length there).
FileFacts FactsFromAttributes(DWORD attributes, DWORD reparse_tag, std::int64_t size,
                              FILETIME last_write);

// Whole seconds since the Unix epoch, rounded down, as Go's Time.Unix gives them.
std::int64_t UnixSeconds(FILETIME time);

}  // namespace orvo::platform
