#include "platform/windows/relative_open_windows.h"

#include <winternl.h>

namespace orvo::platform {

bool IsLinkReparseTag(DWORD tag) {
  return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT;
}

bool AttributesAndTag(HANDLE file, DWORD& attributes, DWORD& tag) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (GetFileInformationByHandleEx(file, FileAttributeTagInfo, &info, sizeof info)) {
    attributes = info.FileAttributes;
    tag = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? info.ReparseTag : 0;
    return true;
  }
  BY_HANDLE_FILE_INFORMATION basic;
  if (!GetFileInformationByHandle(file, &basic)) return false;
  attributes = basic.dwFileAttributes;
  tag = 0;
  return true;
}

bool IdentityOf(HANDLE file, FileIdentity& identity) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file, &info)) return false;
  identity.volume = info.dwVolumeSerialNumber;
  identity.index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  return true;
}

RelativeOpen OpenRelative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, OpenKind kind,
                          bool create, PSECURITY_DESCRIPTOR create_security) {
  RelativeOpen result;
  if (name.empty() || name == L"." || name == L".." ||
      name.find_first_of(L"\\/") != std::wstring_view::npos || name.size() > 32767) {
    result.error = ERROR_INVALID_NAME;
    return result;
  }
  UNICODE_STRING object_name;
  object_name.Buffer = const_cast<wchar_t*>(name.data());
  object_name.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  object_name.MaximumLength = object_name.Length;
  OBJECT_ATTRIBUTES attributes;
  InitializeObjectAttributes(&attributes, &object_name, OBJ_CASE_INSENSITIVE, parent,
                             create_security);
  ULONG options = FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT;
  if (kind == OpenKind::kDirectory) options |= FILE_DIRECTORY_FILE | FILE_OPEN_FOR_BACKUP_INTENT;
  if (kind == OpenKind::kFile) options |= FILE_NON_DIRECTORY_FILE;
  if (kind == OpenKind::kAny) options |= FILE_OPEN_FOR_BACKUP_INTENT;
  IO_STATUS_BLOCK status_block{};
  HANDLE handle = nullptr;
  const NTSTATUS status = NtCreateFile(&handle, access | SYNCHRONIZE | FILE_READ_ATTRIBUTES,
                                       &attributes, &status_block, nullptr, FILE_ATTRIBUTE_NORMAL,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       create ? FILE_CREATE : FILE_OPEN, options, nullptr, 0);
  if (status < 0) {
    result.error = RtlNtStatusToDosError(status);
    return result;
  }
  result.handle.Reset(handle);
  DWORD file_attributes = 0;
  DWORD tag = 0;
  if (!AttributesAndTag(handle, file_attributes, tag)) {
    result.error = GetLastError();
    result.handle.Reset();
    return result;
  }
  if (IsLinkReparseTag(tag)) {
    result.error = ERROR_CANT_ACCESS_FILE;
    result.handle.Reset();
  }
  return result;
}

}  // namespace orvo::platform
