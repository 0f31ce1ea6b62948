#include "testing/windows/links_windows.h"

#include <windows.h>

#include <winioctl.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "platform/windows/handle_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::testkit {
namespace {

bool Refused(std::string* why) {
  if (why != nullptr) *why = platform::WindowsErrorText(GetLastError());
  return false;
}

}  // namespace

bool MakeSymbolicLink(const std::string& link, const std::string& target, bool directory,
                      std::string* why) {
  DWORD flags = SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
  if (directory) flags |= SYMBOLIC_LINK_FLAG_DIRECTORY;
  const std::wstring wide_link = platform::Widen(link);
  if (!CreateSymbolicLinkW(wide_link.c_str(), platform::Widen(target).c_str(), flags)) {
    return Refused(why);
  }
  // Wine 8's CreateSymbolicLinkW reports success and makes nothing.
  if (GetFileAttributesW(wide_link.c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (why != nullptr) *why = "CreateSymbolicLinkW reported success but made no link";
    return false;
  }
  return true;
}

bool MakeJunction(const std::string& link, const std::string& target, std::string* why) {
  const std::wstring wide_link = platform::Widen(link);
  if (!CreateDirectoryW(wide_link.c_str(), nullptr)) return Refused(why);
  platform::OwnedHandle dir(CreateFileW(wide_link.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                        nullptr));
  if (!dir.valid()) return Refused(why);
  // The mount point reparse buffer: the NT path to substitute, then the name to print.
  const std::wstring substitute = L"\\??\\" + platform::Widen(target);
  const std::wstring print = platform::Widen(target);
  const std::size_t path_bytes = (substitute.size() + 1 + print.size() + 1) * sizeof(wchar_t);
  constexpr std::size_t kHeader = 8;   // tag, data length, reserved
  constexpr std::size_t kOffsets = 8;  // four USHORT offsets and lengths
  std::vector<unsigned char> buffer(kHeader + kOffsets + path_bytes, 0);
  auto put16 = [&](std::size_t at, std::size_t value) {
    const USHORT v = static_cast<USHORT>(value);
    std::memcpy(&buffer[at], &v, sizeof v);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(&buffer[0], &tag, sizeof tag);
  put16(4, kOffsets + path_bytes);
  put16(8, 0);
  put16(10, substitute.size() * sizeof(wchar_t));
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));
  put16(14, print.size() * sizeof(wchar_t));
  std::memcpy(&buffer[16], substitute.c_str(), (substitute.size() + 1) * sizeof(wchar_t));
  std::memcpy(&buffer[16 + (substitute.size() + 1) * sizeof(wchar_t)], print.c_str(),
              (print.size() + 1) * sizeof(wchar_t));
  DWORD returned = 0;
  if (!DeviceIoControl(dir.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                       static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr)) {
    const bool refused = Refused(why);
    dir.Reset();
    RemoveDirectoryW(wide_link.c_str());
    return refused;
  }
  return true;
}

}  // namespace orvo::testkit
