#include "testing/temp_dir.h"

#include <filesystem>
#include <fstream>

namespace orvo::testkit {

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::filesystem::path file = std::filesystem::path(path_) / name;
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

}  // namespace orvo::testkit
