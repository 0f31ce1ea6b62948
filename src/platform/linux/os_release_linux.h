// Reads the OS identity (ID, VERSION_ID) out of os-release text, without touching the disk.
#pragma once

#include <string>
#include <string_view>

namespace orvo::platform {

struct OsRelease {
  std::string id;          // ID, empty when not assigned
  std::string version_id;  // VERSION_ID, empty when not assigned
};

// Parses the text as the shell would read its assignments: values may be unquoted (a backslash
// escapes the next character), in single quotes (taken literally) or in double quotes (a
// backslash escapes only $ ` " \ and a newline), and these forms may be joined. Lines starting
// with '#', blank lines and lines that are no assignment are ignored; text after a value on
// its line is ignored too. The last assignment of a key wins. An assignment whose quote is
// never closed is dropped, and nothing after it counts.
OsRelease ParseOsRelease(std::string_view text);

}  // namespace orvo::platform
