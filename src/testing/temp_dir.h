// A fresh private directory for one test, removed with everything in it when the object goes.
#pragma once

#include <string>
#include <string_view>

namespace orvo::testkit {

// Made below the system's temporary directory (TMPDIR on Linux) with a name that starts with
// `prefix`, readable and writable by the owner only; its path has no symbolic link in it, so
// tests may compare it with the paths the code under test resolves. A directory that cannot be
// made aborts the test program: no test can run without it.
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "orvo-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `content` to path()/name, making the parents it needs; returns the file's path.
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace orvo::testkit
