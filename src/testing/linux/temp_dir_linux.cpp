#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "testing/temp_dir.h"

namespace orvo::testkit {

TempDir::TempDir(std::string_view prefix) {
  std::error_code error;
  const std::filesystem::path base =
      std::filesystem::canonical(std::filesystem::temp_directory_path(error), error);
  std::string pattern = (base / prefix).string() + "-XXXXXX";
  // mkdtemp makes the directory with mode 0700 in one step, so no other user ever sees it open.
  if (error || mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "cannot make a temporary directory %s\n", pattern.c_str());
    std::abort();
  }
  path_ = pattern;
}

}  // namespace orvo::testkit
