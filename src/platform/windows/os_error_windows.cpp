#include "platform/windows/os_error_windows.h"

#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {

std::string WindowsErrorText(DWORD code) {
  constexpr DWORD kFlags =
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t buffer[300];
  DWORD length = FormatMessageW(kFlags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                buffer, static_cast<DWORD>(std::size(buffer)), nullptr);
  if (length == 0) {
    length = FormatMessageW(kFlags, nullptr, code, 0, buffer, static_cast<DWORD>(std::size(buffer)),
                            nullptr);
  }
  if (length == 0) return "winapi error #" + std::to_string(code);
  while (length > 0 && (buffer[length - 1] == L'\n' || buffer[length - 1] == L'\r')) --length;
  return Narrow(std::wstring_view(buffer, length));
}

Error WindowsError(std::string_view op, std::string_view path, DWORD code) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(WindowsErrorText(code));
  return Error{std::move(text)};
}

}  // namespace orvo::platform
