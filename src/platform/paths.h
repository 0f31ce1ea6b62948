// Where this platform keeps the agent's files by default, and its path rules (Go's path/filepath).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvo::platform {

// The configuration file read when -config is not given.
extern const char* const kDefaultConfigPath;

// A script's command line runs as these arguments followed by the command, unchanged: the
// command interpreter and its switch for running a text ("/bin/sh" "-c" here).
extern const std::span<const char* const> kShellArgv;

// A ".ps1" script runs as these arguments followed by its path: the script host, looked up on
// the PATH, and the switches that keep it from reading profiles, asking questions or
// refusing an unsigned script.
extern const std::span<const char* const> kScriptHostArgv;

// The character that separates the components of a path on this platform.
extern const char kPathSeparator;

// The texts between the separators of a path, in order, with the empty ones and "." left out
// ("/a//./b/.." gives "a", "b", ".."). ".." is kept: what it undoes is the caller's rule.
std::vector<std::string_view> PathComponents(std::string_view path);

// The shortest equivalent path, as Go's filepath.Clean: repeated and trailing separators
// removed, "." and ".." resolved lexically ("" gives ".", "/.." gives "/").
std::string CleanPath(std::string_view path);

// The two elements joined with the separator and cleaned, as Go's filepath.Join; an empty
// element is left out, and "" comes back when both are empty.
std::string JoinPath(std::string_view first, std::string_view second);

// Everything up to the last separator, cleaned, as Go's filepath.Dir; "." when there is none.
std::string DirOf(std::string_view path);

// Whether the path is absolute by this platform's rule (on Linux: it begins with "/"), as Go's
// filepath.IsAbs.
bool IsAbsPath(std::string_view path);

// The absolute, clean form of path, as Go's filepath.Abs: an absolute path is only cleaned, a
// relative one is joined to the current working directory. Error: "getwd: REASON" when the
// working directory cannot be found.
Result<std::string> AbsPath(std::string_view path);

}  // namespace orvo::platform
