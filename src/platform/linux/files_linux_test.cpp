/*
 * Checks ReadFile and MakeDirs on a real scratch directory, down to the permission bits and the
 * exact error texts.
 */
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "testing/temp_dir.h"

namespace orvo::platform {
namespace {

class ScratchDir : public testing::Test {
 protected:
  testkit::TempDir scratch_{"orvo-files"};
  const std::string dir_ = scratch_.path();
};

TEST_F(ScratchDir, MakeDirsCreatesParentsWithTheModeAndAcceptsAnExistingDirectory) {
  // The umask is process-wide and mkdir clears its bits from the mode; 022 takes nothing from
  // 0755, so the modes checked below don't depend on the mask the test started with.
  const mode_t old = umask(022);
  const std::string deep = dir_ + "/a/b/c/";
  ASSERT_TRUE(MakeDirs(deep, 0755).ok());
  EXPECT_TRUE(MakeDirs(deep, 0755).ok());
  umask(old);
  struct stat st;
  for (const std::string& p : {dir_ + "/a", dir_ + "/a/b", dir_ + "/a/b/c"}) {
    ASSERT_EQ(stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 07777, 0755u) << p;
  }
}

TEST_F(ScratchDir, MakeDirsNamesThePathThatFailed) {
  std::ofstream(dir_ + "/file") << "x";
  // The recursion climbs from "file/sub/dir" through "file/sub" to "file", where stat finds a
  // non-directory, so the error names that ancestor.
  auto under_file = MakeDirs(dir_ + "/file/sub/dir", 0755);
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().message, "mkdir " + dir_ + "/file: not a directory");
  auto onto_file = MakeDirs(dir_ + "/file", 0755);
  ASSERT_FALSE(onto_file.ok());
  EXPECT_EQ(onto_file.error().message, "mkdir " + dir_ + "/file: not a directory");
  auto empty = MakeDirs("", 0755);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, "mkdir : no such file or directory");
}

TEST_F(ScratchDir, ReadFileReturnsContentOrAnOpenOrReadError) {
  // More than six of ReadFile's 16384-byte buffers (98304 bytes), so the content has to be joined
  // from at least seven reads.
  const std::string content(100'000, 'z');
  std::ofstream(dir_ + "/big") << content;
  auto read = ReadFile(dir_ + "/big");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, content);
  auto missing = ReadFile(dir_ + "/nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "open " + dir_ + "/nope: no such file or directory");
  // Linux lets a directory be opened read-only; it is the read that fails, hence "read" in the
  // message.
  auto directory = ReadFile(dir_);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message, "read " + dir_ + ": is a directory");
}

}  // namespace
}  // namespace orvo::platform
