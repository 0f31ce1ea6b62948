#include <windows.h>

#include <array>
#include <string>
#include <vector>

#include "base/ascii.h"
#include "platform/paths.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/path_rules_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {

const char* const kDefaultConfigPath = "C:\\orvo-agent\\config.yaml";

namespace {
constexpr const char* kShellArguments[] = {"cmd", "/C"};
constexpr const char* kScriptHostArguments[] = {"powershell",       "-NoProfile", "-NonInteractive",
                                                "-ExecutionPolicy", "Bypass",     "-File"};
}  // namespace

const std::span<const char* const> kShellArgv = kShellArguments;
const std::span<const char* const> kScriptHostArgv = kScriptHostArguments;

const char kPathSeparator = '\\';

namespace {

bool IsDriveLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Go 1.19's filepath.IsAbs counts a bare reserved device name as absolute, case ignored.
bool IsReservedName(std::string_view path) {
  static constexpr std::array<std::string_view, 22> kReserved = {
      "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
      "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
  for (const std::string_view reserved : kReserved) {
    if (EqualsIgnoringAsciiCase(path, reserved)) return true;
  }
  return false;
}

void FromSlash(std::string& path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
}

bool IsUnc(std::string_view path) {
  return VolumeNameLength(path) > 2;
}

}  // namespace

std::size_t VolumeNameLength(std::string_view path) {
  if (path.size() < 2) return 0;
  if (path[1] == ':' && IsDriveLetter(path[0])) return 2;
  const std::size_t length = path.size();
  if (length >= 5 && IsWindowsSeparator(path[0]) && IsWindowsSeparator(path[1]) &&
      !IsWindowsSeparator(path[2]) && path[2] != '.') {
    // "\\host\share": the host runs to the next separator, which must not be doubled; the
    // share, which must not start with ".", runs to the separator after it.
    for (std::size_t n = 3; n < length - 1; ++n) {
      if (!IsWindowsSeparator(path[n])) continue;
      ++n;
      if (IsWindowsSeparator(path[n]) || path[n] == '.') return 0;
      while (n < length && !IsWindowsSeparator(path[n])) ++n;
      return n;
    }
  }
  return 0;
}

std::vector<std::string_view> PathComponents(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = at;
    while (end < path.size() && !IsWindowsSeparator(path[end])) ++end;
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (!part.empty() && part != ".") components.push_back(part);
  }
  return components;
}

std::string CleanPath(std::string_view original) {
  // Go 1.19's filepath.Clean on Windows, step by step: the volume name is kept as written
  // (separators turned into "\"), the rest cleaned as on Unix with either separator.
  const std::size_t volume_length = VolumeNameLength(original);
  const std::string_view path = original.substr(volume_length);
  if (path.empty()) {
    std::string whole(original);
    if (volume_length > 1 && original[1] != ':') {
      FromSlash(whole);  // a UNC volume alone
      return whole;
    }
    return whole + ".";
  }
  const bool rooted = IsWindowsSeparator(path[0]);
  const std::size_t n = path.size();
  std::string out;
  out.reserve(n + 2);
  std::size_t read = 0;
  std::size_t dotdot = 0;  // where ".." can no longer be backtracked over
  if (rooted) {
    out.push_back('\\');
    read = dotdot = 1;
  }
  while (read < n) {
    if (IsWindowsSeparator(path[read])) {
      ++read;
    } else if (path[read] == '.' && (read + 1 == n || IsWindowsSeparator(path[read + 1]))) {
      ++read;
    } else if (path[read] == '.' && path[read + 1] == '.' &&
               (read + 2 == n || IsWindowsSeparator(path[read + 2]))) {
      read += 2;
      if (out.size() > dotdot) {
        // Back to the separator before the last element, which goes too.
        std::size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '\\') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('\\');
        out.append("..");
        dotdot = out.size();
      }
    } else {
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('\\');
      // A relative path whose first kept element holds ":" ("a/../c:") would read as a drive
      // once cleaned: ".\" in front keeps it relative.
      if (out.empty() && volume_length == 0 && read != 0) {
        for (std::size_t i = read; i < n && !IsWindowsSeparator(path[i]); ++i) {
          if (path[i] == ':') {
            out.append(".\\");
            break;
          }
        }
      }
      while (read < n && !IsWindowsSeparator(path[read])) out.push_back(path[read++]);
    }
  }
  if (out.empty()) out.push_back('.');
  std::string clean(original.substr(0, volume_length));
  clean.append(out);
  FromSlash(clean);
  return clean;
}

std::string JoinPath(std::string_view first, std::string_view second) {
  // Go's filepath.Join on Windows: "C:" joined keeps the rest relative to that drive's current
  // directory, and two paths that are not UNC never join into one ("\" + "\host\share").
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return CleanPath(second);
  if (first.size() == 2 && first[1] == ':') {
    std::string joined(first);
    joined.append(second);
    return CleanPath(joined);
  }
  std::string joined(first);
  joined.push_back('\\');
  joined.append(second);
  std::string clean = CleanPath(joined);
  if (!IsUnc(clean)) return clean;
  std::string head = CleanPath(first);
  if (IsUnc(head)) return clean;
  const std::string tail = CleanPath(second);
  if (head.back() != '\\') head.push_back('\\');
  return head + tail;
}

std::string DirOf(std::string_view path) {
  const std::size_t volume_length = VolumeNameLength(path);
  std::size_t end = path.size();
  while (end > volume_length && !IsWindowsSeparator(path[end - 1])) --end;
  const std::string dir = CleanPath(path.substr(volume_length, end - volume_length));
  if (dir == "." && volume_length > 2) return std::string(path.substr(0, volume_length));
  return std::string(path.substr(0, volume_length)) + dir;
}

bool IsAbsPath(std::string_view path) {
  // Go's filepath.IsAbs: "\x" and "C:x" depend on the current drive or its directory.
  if (IsReservedName(path)) return true;
  const std::size_t volume_length = VolumeNameLength(path);
  if (volume_length == 0) return false;
  if (IsWindowsSeparator(path[0]) && IsWindowsSeparator(path[1])) return true;  // UNC
  const std::string_view rest = path.substr(volume_length);
  return !rest.empty() && IsWindowsSeparator(rest.front());
}

Result<std::string> AbsPath(std::string_view path) {
  // Go's filepath.Abs on Windows: the clean form of what GetFullPathNameW makes of the path,
  // which resolves "\x" and "C:x" against the current drive and that drive's own directory.
  if (path.empty()) path = ".";
  // Go's UTF-16 conversion refuses a NUL, which would cut the name short.
  if (path.find('\0') != std::string_view::npos) return Error{"invalid argument"};
  const std::wstring wide = Widen(path);
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD needed =
        GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (needed == 0) return Error{WindowsErrorText(GetLastError())};
    if (needed < full.size()) {
      full.resize(needed);
      break;
    }
    full.resize(needed);
  }
  return CleanPath(Narrow(full));
}

}  // namespace orvo::platform
