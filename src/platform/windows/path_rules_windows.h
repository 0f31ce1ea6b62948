// Go's path/filepath rules for Windows paths that the seam's functions share: separators and
// the volume name in front of a path.
#pragma once

#include <cstddef>
#include <string_view>

namespace orvo::platform {

// Both "\" and "/" separate the components of a Windows path.
constexpr bool IsWindowsSeparator(char c) {
  return c == '\\' || c == '/';
}

// The length of the volume name that begins path, as Go 1.19's filepath.VolumeName: "C:" for a
// drive letter, "\\host\share" for a UNC path (either separator), 0 otherwise. "\\?\C:" is read
// as host "?" and share "C:"; a path that starts with "\\." has none.
std::size_t VolumeNameLength(std::string_view path);

}  // namespace orvo::platform
