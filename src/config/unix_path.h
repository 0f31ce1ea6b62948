// Path rules of the hosts the agent is built for now (Unix), as Go's path/filepath applies them.
#pragma once

#include <string>
#include <string_view>

namespace orvo::config {

// The shortest equivalent path: repeated and trailing "/" removed, "." and ".." resolved
// lexically ("" gives ".", "/.." gives "/").
std::string CleanPath(std::string_view path);

// Everything up to the last "/", cleaned; "." when there is no "/".
std::string DirOf(std::string_view path);

// The non-empty elements joined with "/" and cleaned; "" when all are empty.
std::string JoinPath(std::string_view first, std::string_view second);

}  // namespace orvo::config
