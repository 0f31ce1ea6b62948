#include "platform/windows/log_file_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {

Result<std::unique_ptr<LogFile>> LogFile::Open(const std::string& path, std::uint64_t cap) {
  std::unique_ptr<LogFile> log(new LogFile);
  Buffer& buffer = log->buffer_;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kLogFileSddl, SDDL_REVISION_1,
                                                            &buffer.descriptor, nullptr)) {
    return Error{"security descriptor: " + WindowsErrorText(GetLastError())};
  }
  buffer.path = Widen(path);
  buffer.previous_path = buffer.path + L".1";
  buffer.cap = cap;
  if (const DWORD error = buffer.OpenFile(); error != 0) return WindowsError("open", path, error);
  return log;
}

LogFile::~LogFile() {
  stream_.flush();
  if (buffer_.descriptor != nullptr) LocalFree(buffer_.descriptor);
}

DWORD LogFile::Buffer::OpenFile() {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  // Readers (an administrator's tail) may hold the file; deleting is left to them too, so a
  // reader that shares nothing is what stops the move to the previous file, not this handle.
  file.Reset(CreateFileW(path.c_str(), FILE_APPEND_DATA | WRITE_DAC | READ_CONTROL | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_DELETE, &attributes, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return GetLastError();
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  if (existed) {
    // A file that was already there has whatever rules it was made with.
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    DWORD error =
        GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)
            ? SetSecurityInfo(file.get(), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                              nullptr, nullptr, dacl, nullptr)
            : GetLastError();
    if (error != 0) {
      file.Reset();
      return error;
    }
  }
  LARGE_INTEGER length{};
  if (!GetFileSizeEx(file.get(), &length)) {
    const DWORD error = GetLastError();
    file.Reset();
    return error;
  }
  size = static_cast<std::uint64_t>(length.QuadPart);
  return 0;
}

std::streamsize LogFile::Buffer::xsputn(const char* text, std::streamsize count) {
  pending.append(text, static_cast<std::size_t>(count));
  return count;
}

LogFile::Buffer::int_type LogFile::Buffer::overflow(int_type c) {
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    pending.push_back(traits_type::to_char_type(c));
  }
  return traits_type::not_eof(c);
}

void LogFile::Buffer::MoveToPrevious() {
  file.Reset();
  // When the move fails (a reader holds the file without sharing deletion) the lines go on
  // into the same file: losing them would be worse than a file past its cap.
  MoveFileExW(path.c_str(), previous_path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int LogFile::Buffer::sync() {
  if (pending.empty()) return 0;
  if (file.valid() && size > 0 && size + pending.size() > cap) MoveToPrevious();
  if (!file.valid() && OpenFile() != 0) {
    pending.clear();
    return 0;
  }
  DWORD written = 0;
  if (WriteFile(file.get(), pending.data(), static_cast<DWORD>(pending.size()), &written,
                nullptr)) {
    size += written;
  } else {
    file.Reset();
  }
  pending.clear();
  return 0;
}

}  // namespace orvo::platform
