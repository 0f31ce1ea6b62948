#include <windows.h>

#include "platform/files.h"
#include "platform/windows/directory_security_windows.h"
#include "platform/windows/handle_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/path_rules_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

// Go's invented errno on Windows for ENOTDIR, with its Unix text.
Error NotADirectory(std::string_view path) {
  std::string text = "mkdir ";
  text.append(path).append(": not a directory");
  return Error{std::move(text)};
}

// The attributes of path following links, or INVALID_FILE_ATTRIBUTES.
DWORD AttributesOf(const std::wstring& path) {
  OwnedHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info;
  if (!handle.valid() || !GetFileInformationByHandle(handle.get(), &info)) {
    return INVALID_FILE_ATTRIBUTES;
  }
  return info.dwFileAttributes;
}

bool IsDirectoryAttribute(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Go's fixRootDirectory: "\\?\C:" names the drive's device, "\\?\C:\" its root directory.
std::string FixRootDirectory(std::string path) {
  if (path.size() == 6 && path.starts_with("\\\\?\\") && path[5] == ':') path.push_back('\\');
  return path;
}

Result<void> MakeDirsWith(const std::string& path, ManagedDirectorySecurity& security) {
  const std::wstring wide = Widen(path);
  const DWORD existing = AttributesOf(wide);
  if (existing != INVALID_FILE_ATTRIBUTES) {
    if (IsDirectoryAttribute(existing)) return Ok();
    return NotADirectory(path);
  }
  std::size_t end = path.size();
  while (end > 0 && IsWindowsSeparator(path[end - 1])) --end;
  std::size_t start = end;
  while (start > 0 && !IsWindowsSeparator(path[start - 1])) --start;
  if (start > 1) {
    auto parent = MakeDirsWith(FixRootDirectory(path.substr(0, start - 1)), security);
    if (!parent.ok()) return parent;
  }
  if (!CreateDirectoryW(wide.c_str(), security.attributes())) {
    const DWORD error = GetLastError();
    if (IsDirectoryAttribute(GetFileAttributesW(wide.c_str()))) return Ok();
    return WindowsError("mkdir", path, error);
  }
  // A directory without its rules is not left behind: the next attempt makes it again.
  OwnedHandle made(CreateFileW(wide.c_str(), WRITE_DAC | READ_CONTROL,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const DWORD error = made.valid() ? security.ApplyTo(made.get()) : GetLastError();
  if (error != 0) {
    made.Reset();
    RemoveDirectoryW(wide.c_str());
    return WindowsError("mkdir", path, error);
  }
  return Ok();
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  OwnedHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return WindowsError("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(file.get(), &info) &&
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    // What reading a directory handle gives on Windows, said without depending on the
    // system's own answer to the read.
    return WindowsError("read", path, ERROR_INVALID_FUNCTION);
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    DWORD count = 0;
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &count, nullptr)) {
      const DWORD error = GetLastError();
      if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
      return WindowsError("read", path, error);
    }
    if (count == 0) break;
    content.append(buffer, count);
  }
  return content;
}

// Windows has no permission bits: every directory made here gets the managed directory's
// access rules (directory_security_windows.h), whatever the mode asked for.
Result<void> MakeDirs(const std::string& path, unsigned /*mode*/) {
  auto security = ManagedDirectorySecurity::Make();
  if (!security.ok()) return security.error();
  return MakeDirsWith(path, *security);
}

}  // namespace orvo::platform
