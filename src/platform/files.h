// Whole-file reads and directory creation, with errors shaped "op path: reason".
#pragma once

#include <string>

#include "base/result.h"

namespace orvo::platform {

// Reads the whole file. Errors: "open PATH: ..." when it cannot be opened, "read PATH: ..."
// when reading fails (a directory gives "read PATH: is a directory").
Result<std::string> ReadFile(const std::string& path);

// Creates the directory and any missing parents with the given permission bits (subject to
// the umask); an existing directory is no error. Errors name the path that failed:
// "mkdir /opt/x: permission denied".
Result<void> MakeDirs(const std::string& path, unsigned mode);

}  // namespace orvo::platform
