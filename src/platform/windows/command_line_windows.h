// The one command-line string a Windows child receives, composed from an argument vector.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

// One argument as Go's syscall.EscapeArg writes it: unchanged without space, tab, '"' or '\';
// "" when empty; otherwise '"' becomes \", backslashes are doubled only before a '"' or the
// closing quote, and the whole is quoted when it holds a space or tab. Nothing else (line
// feeds, cmd.exe's % ^ & | < >) is touched.
std::string EscapeArgument(std::string_view argument);

// Every argument escaped, argv[0] like the others, joined with single spaces: the command
// line Go's os/exec gives CreateProcess.
std::string ComposeCommandLine(const std::vector<std::string>& argv);

}  // namespace orvo::platform
