#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "platform/windows/wide_text_windows.h"
#include "testing/temp_dir.h"

namespace orvo::testkit {

TempDir::TempDir(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path base =
      std::filesystem::canonical(std::filesystem::temp_directory_path(error), error);
  std::random_device entropy;
  // CreateDirectoryW fails on a name that exists, so a fresh name is taken in one step.
  for (int attempt = 0; !error && attempt < 100; ++attempt) {
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "-%08x", entropy());
    const std::wstring candidate =
        base.wstring() + L"\\" + platform::Widen(prefix) + platform::Widen(suffix);
    if (CreateDirectoryW(candidate.c_str(), nullptr)) {
      path_ = platform::Narrow(candidate);
      return;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
  }
  std::fprintf(stderr, "cannot make a temporary directory below %s\n",
               platform::Narrow(base.wstring()).c_str());
  std::abort();
}

}  // namespace orvo::testkit
