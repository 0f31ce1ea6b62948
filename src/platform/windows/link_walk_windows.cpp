#include "platform/windows/link_walk_windows.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "platform/paths.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/path_rules_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

// Links followed on one path before the walk gives up, as in Go's filepath.EvalSymlinks.
constexpr int kMaxLinksWalked = 255;

// The index of the last separator of dest at or after from, or -1 (Go's backwards scan).
std::ptrdiff_t LastSeparatorFrom(const std::string& dest, std::size_t from) {
  for (std::ptrdiff_t r = static_cast<std::ptrdiff_t>(dest.size()) - 1;
       r >= static_cast<std::ptrdiff_t>(from); --r) {
    if (IsWindowsSeparator(dest[static_cast<std::size_t>(r)])) return r;
  }
  return -1;
}

std::uint16_t Read16(const unsigned char* at) {
  std::uint16_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

std::uint32_t Read32(const unsigned char* at) {
  std::uint32_t value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Go's normaliseLinkPath: an NT path the Win32 calls understand, others as they are.
std::string NormalLinkPath(const std::string& path) {
  if (!path.starts_with("\\??\\")) return path;
  const std::string rest = path.substr(4);
  if (rest.size() >= 2 && rest[1] == ':') return rest;
  if (rest.starts_with("UNC\\")) return "\\\\" + rest.substr(4);
  return path;
}

}  // namespace

LinkWalk WalkLinks(const std::string& original, const LinkWalkSystem& system) {
  LinkWalk walk;
  std::string path = original;
  std::size_t vol_len = VolumeNameLength(path);
  // On Windows "." itself may be a link: looked at, and followed only to an absolute target.
  const bool is_windows_dot = std::string_view(path).substr(vol_len) == ".";
  if (vol_len < path.size() && IsWindowsSeparator(path[vol_len])) ++vol_len;
  std::string vol = path.substr(0, vol_len);
  std::string dest = vol;
  int links_walked = 0;
  for (std::size_t start = vol_len, end = vol_len; start < path.size(); start = end) {
    while (start < path.size() && IsWindowsSeparator(path[start])) ++start;
    end = start;
    while (end < path.size() && !IsWindowsSeparator(path[end])) ++end;
    if (end == start) break;
    const std::string part = path.substr(start, end - start);
    if (part == "." && !is_windows_dot) continue;
    if (part == "..") {
      const std::ptrdiff_t r = LastSeparatorFrom(dest, vol_len);
      if (r < 0 || dest.substr(static_cast<std::size_t>(r) + 1) == "..") {
        // Nothing to drop (dest is empty or only the volume) or a kept "..": keep this one.
        if (dest.size() > vol_len) dest.push_back('\\');
        dest.append("..");
      } else {
        dest.resize(static_cast<std::size_t>(r));
      }
      walk.is_directory = true;  // a directory that held what was stepped out of
      continue;
    }
    if (dest.size() > VolumeNameLength(dest) && !IsWindowsSeparator(dest.back())) {
      dest.push_back('\\');
    }
    dest.append(part);

    const LinkLook look = system.look(dest);
    if (look.error != 0) {
      walk.stop = LinkWalk::Stop::kLookFailed;
      walk.system_error = look.error;
      walk.failed_path = dest;
      return walk;
    }
    if (!look.is_link) {
      walk.is_directory = look.is_directory;
      if (!look.is_directory && end < path.size()) {
        walk.stop = LinkWalk::Stop::kNotDirectory;
        return walk;
      }
      continue;
    }
    if (++links_walked > kMaxLinksWalked) {
      walk.stop = LinkWalk::Stop::kTooManyLinks;
      return walk;
    }
    const LinkText link = system.read_link(dest);
    if (link.error != 0) {
      walk.stop = LinkWalk::Stop::kReadLinkFailed;
      walk.system_error = link.error;
      walk.failed_path = dest;
      return walk;
    }
    if (is_windows_dot && !IsAbsPath(link.text)) break;  // a relative "." link stays "."
    path = link.text + path.substr(end);
    walk.is_directory = true;  // until the link's own components say otherwise
    if (std::size_t v = VolumeNameLength(link.text); v > 0) {
      // A target with a volume name restarts there. As in Go, vol_len stays what it was.
      if (v < link.text.size() && IsWindowsSeparator(link.text[v])) ++v;
      vol = link.text.substr(0, v);
      dest = vol;
      end = vol.size();
    } else if (!link.text.empty() && IsWindowsSeparator(link.text[0])) {
      dest = link.text.substr(0, 1);
      end = 1;
      vol = dest;
      vol_len = 1;
    } else {
      // A relative target replaces the last component of dest.
      const std::ptrdiff_t r = LastSeparatorFrom(dest, vol_len);
      dest = r < 0 ? vol : dest.substr(0, static_cast<std::size_t>(r));
      end = 0;
    }
  }
  walk.resolved = CleanPath(dest);
  return walk;
}

Error LinkWalkError(const LinkWalk& walk) {
  switch (walk.stop) {
    case LinkWalk::Stop::kLookFailed:
      return WindowsError("lstat", walk.failed_path, walk.system_error);
    case LinkWalk::Stop::kReadLinkFailed:
      return WindowsError("readlink", walk.failed_path, walk.system_error);
    case LinkWalk::Stop::kNotDirectory:
      // Go's invented errno on Windows, with its Unix text.
      return Error{"not a directory"};
    case LinkWalk::Stop::kTooManyLinks:
      return Error{"EvalSymlinks: too many links"};
    case LinkWalk::Stop::kNone:
      break;
  }
  return Error{"no error"};
}

Result<std::string> NormalizeCase(
    const std::string& original,
    const std::function<Result<std::string>(const std::string& path)>& normal_base) {
  if (original.empty()) return original;
  std::string path = CleanPath(original);
  const std::size_t volume_length = VolumeNameLength(path);
  std::string volume = path.substr(0, volume_length);
  if (volume.size() <= 2) {  // a drive letter, not a UNC share
    for (char& c : volume) c = AsciiUpper(c);
  }
  path = path.substr(volume_length);
  if (path.empty() || path == "." || path == "\\") return volume + path;

  std::string normal;
  for (;;) {
    const std::size_t separator = path.rfind('\\');
    const std::string_view base = separator == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(separator + 1);
    if (base == "..") {
      normal = path + "\\" + normal;
      break;
    }
    auto name = normal_base(volume + path);
    if (!name.ok()) return name.error();
    normal = *name + "\\" + normal;
    if (separator == std::string::npos) break;
    if (separator == 0) {  // "\Go" or "C:\Go"
      normal = "\\" + normal;
      break;
    }
    path.resize(separator);
  }
  normal.pop_back();  // the separator after the last component
  return volume + normal;
}

bool LinkTextFromReparseData(const unsigned char* data, std::size_t size, std::string& text) {
  // REPARSE_DATA_BUFFER: tag, data length, reserved; then substitute name offset and length,
  // print name offset and length (bytes, from the path buffer); a symbolic link has a flags
  // word before its path buffer, a mount point none.
  constexpr std::size_t kHeader = 8;
  constexpr std::size_t kNames = 8;
  if (size < kHeader + kNames) return false;
  const DWORD tag = Read32(data);
  std::size_t path_buffer = kHeader + kNames;
  bool relative = false;
  if (tag == IO_REPARSE_TAG_SYMLINK) {
    if (size < path_buffer + 4) return false;
    relative = (Read32(data + path_buffer) & SYMLINK_FLAG_RELATIVE) != 0;
    path_buffer += 4;
  } else if (tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return false;
  }
  const std::size_t offset = Read16(data + kHeader);
  const std::size_t length = Read16(data + kHeader + 2);
  if (path_buffer + offset + length > size || length % sizeof(wchar_t) != 0) return false;
  std::wstring name(length / sizeof(wchar_t), L'\0');
  std::memcpy(name.data(), data + path_buffer + offset, length);
  text = Narrow(name);
  if (!relative) text = NormalLinkPath(text);
  return true;
}

}  // namespace orvo::platform
