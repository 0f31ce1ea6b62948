#include <windows.h>

#include <aclapi.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/windows/directory_security_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"
#include "testing/temp_dir.h"
#include "testing/windows/directory_acl_windows.h"

namespace orvo::platform {
namespace {

// A file with content, named by UTF-16 so that no code page is involved.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(std::filesystem::path(Widen(path)), std::ios::binary) << content;
}

class ScratchDir : public testing::Test {
 protected:
  testkit::TempDir scratch_{"orvo-files"};
  const std::string dir_ = scratch_.path();
};

// The rules asked for, read back from the descriptor the code hands to the system and compared
// with a description built from the well-known accounts, not from the SDDL text.
TEST(ManagedDirectorySecurity, IsTheProtectedDaclOfSystemAdministratorsAndReadingUsers) {
  auto security = ManagedDirectorySecurity::Make();
  ASSERT_TRUE(security.ok()) << security.error().message;
  EXPECT_EQ(testkit::DescribeDescriptorDacl(security->descriptor()),
            testkit::ManagedDaclDescription());
  EXPECT_EQ(security->attributes()->lpSecurityDescriptor, security->descriptor());
}

TEST_F(ScratchDir, MakeDirsGivesEveryNewDirectoryTheProtectedManagedDacl) {
  const std::string deep = dir_ + "\\a/b\\c\\";
  ASSERT_TRUE(MakeDirs(deep, 0755).ok());
  EXPECT_TRUE(MakeDirs(deep, 0755).ok());
  const std::string stored = testkit::DescribeDacl(dir_ + "\\a");
  if (!stored.starts_with("protected")) {
    // Wine 8 keeps no security descriptor for a file here: it makes one up from the Unix mode
    // bits (SYSTEM, the user, Everyone), whatever was set.
    GTEST_SKIP() << "this system does not keep the DACL it was given; it returned: " << stored;
  }
  for (const std::string& made : {dir_ + "\\a", dir_ + "\\a\\b", dir_ + "\\a\\b\\c"}) {
    EXPECT_EQ(testkit::DescribeDacl(made), testkit::ManagedDaclDescription()) << made;
  }
  // The directory that was there already is left as it was.
  EXPECT_NE(testkit::DescribeDacl(dir_), testkit::ManagedDaclDescription());
}

TEST_F(ScratchDir, MakeDirsNamesThePathThatFailed) {
  WriteFile(dir_ + "\\file", "x");
  auto under_file = MakeDirs(dir_ + "\\file\\sub\\dir", 0755);
  ASSERT_FALSE(under_file.ok());
  EXPECT_EQ(under_file.error().message, "mkdir " + dir_ + "\\file: not a directory");
  auto onto_file = MakeDirs(dir_ + "/file", 0755);
  ASSERT_FALSE(onto_file.ok());
  EXPECT_EQ(onto_file.error().message, "mkdir " + dir_ + "/file: not a directory");
  auto empty = MakeDirs("", 0755);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().message, WindowsError("mkdir", "", ERROR_PATH_NOT_FOUND).message);
}

TEST_F(ScratchDir, ReadFileReturnsContentOrAnOpenOrReadError) {
  const std::string content = std::string(100'000, 'z') + "\r\n\x1a tail";
  WriteFile(dir_ + "\\big", content);
  auto read = ReadFile(dir_ + "\\big");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, content);
  auto missing = ReadFile(dir_ + "\\nope");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, WindowsError("open", dir_ + "\\nope", 2).message);
  auto directory = ReadFile(dir_);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.error().message, WindowsError("read", dir_, ERROR_INVALID_FUNCTION).message);
}

TEST_F(ScratchDir, ReadFileTakesUtf8Names) {
  const std::string name = dir_ + "\\caf\xc3\xa9-\xe6\x96\x87";
  WriteFile(name, "unicode");
  auto read = ReadFile(name);
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(*read, "unicode");
}

}  // namespace
}  // namespace orvo::platform
