#include "platform/windows/os_error_windows.h"

#include <gtest/gtest.h>

#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

// Wine's messages differ from Windows' own, so the expected text is what the system gives.
std::string SystemMessage(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  return Narrow(text);
}

TEST(WindowsError, ReadsOpPathAndTheSystemsMessageWithoutItsLineEnd) {
  const std::string message = SystemMessage(ERROR_FILE_NOT_FOUND);
  ASSERT_FALSE(message.empty());
  EXPECT_EQ(WindowsErrorText(ERROR_FILE_NOT_FOUND), message);
  EXPECT_EQ(WindowsError("open", "C:\\x", ERROR_FILE_NOT_FOUND).message, "open C:\\x: " + message);
  EXPECT_NE(message.back(), '\n');
}

TEST(WindowsError, ACodeWithoutAMessageIsNamedByNumber) {
  EXPECT_EQ(WindowsErrorText(0x2FFFFFFF), "winapi error #805306367");
}

TEST(WideText, RoundTripsUtf8AndReplacesWhatIsNotValid) {
  const std::string text = "C:\\caf\xc3\xa9\\\xf0\x9f\x98\x80";
  EXPECT_EQ(Widen(text), std::wstring(L"C:\\caf\u00e9\\\U0001F600"));
  EXPECT_EQ(Narrow(Widen(text)), text);
  EXPECT_EQ(Widen("a\xff"
                  "b"),
            std::wstring(L"a\uFFFDb"));
  EXPECT_EQ(Narrow(std::wstring(L"x\xD800y")), "x\xef\xbf\xbdy");
  EXPECT_EQ(Widen(""), L"");
}

}  // namespace
}  // namespace orvo::platform
