#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "testing/temp_dir.h"

namespace orvo::platform {
namespace {

struct PathCase {
  const char* path;
  const char* want;
};

// Go's own table for filepath.Clean on Unix.
TEST(CleanPath, MatchesGoFilepathClean) {
  const PathCase cases[] = {
      {"abc", "abc"},
      {"abc/def", "abc/def"},
      {"a/b/c", "a/b/c"},
      {".", "."},
      {"..", ".."},
      {"../..", "../.."},
      {"../../abc", "../../abc"},
      {"/abc", "/abc"},
      {"/", "/"},
      {"", "."},
      {"abc/", "abc"},
      {"abc/def/", "abc/def"},
      {"./", "."},
      {"../", ".."},
      {"/abc/", "/abc"},
      {"abc//def//ghi", "abc/def/ghi"},
      {"//abc", "/abc"},
      {"abc//", "abc"},
      {"abc/./def", "abc/def"},
      {"/./abc/def", "/abc/def"},
      {"abc/.", "abc"},
      {"abc/def/ghi/../jkl", "abc/def/jkl"},
      {"abc/def/../ghi/../jkl", "abc/jkl"},
      {"abc/def/..", "abc"},
      {"abc/def/../..", "."},
      {"/abc/def/../..", "/"},
      {"abc/def/../../..", ".."},
      {"/abc/def/../../..", "/"},
      {"abc/def/../../../ghi/jkl/../../../mno", "../../mno"},
      {"/../abc", "/abc"},
      {"abc/./../def", "def"},
      {"abc//./../def", "def"},
      {"abc/../../././../def", "../../def"},
      {"a\\b/../c", "c"},  // "\" is an ordinary character here
  };
  for (const PathCase& c : cases) EXPECT_EQ(CleanPath(c.path), c.want) << c.path;
}

// ".." is the caller's to resolve, so it stays, even where it would cancel its neighbour.
TEST(PathComponents, DropsEmptyAndDotComponentsAndKeepsDotDot) {
  struct ComponentsCase {
    std::string_view path;
    std::vector<std::string_view> want;
  };
  const ComponentsCase cases[] = {
      {"", {}},
      {"/", {}},
      {"//./.", {}},
      {"abc", {"abc"}},
      {"/a//./b/..", {"a", "b", ".."}},
      {"../a/", {"..", "a"}},
      {".../.a/a.", {"...", ".a", "a."}},
      {"a\\b/c", {"a\\b", "c"}},  // "\" is an ordinary character here
      {std::string_view("a\0/b", 4), {std::string_view("a\0", 2), "b"}},  // NUL is no separator
  };
  for (const ComponentsCase& c : cases) EXPECT_EQ(PathComponents(c.path), c.want) << c.path;
}

TEST(DirOf, MatchesGoFilepathDir) {
  const PathCase cases[] = {
      {"", "."},         {".", "."},        {"/.", "/"},
      {"/", "/"},        {"////", "/"},     {"/foo", "/"},
      {"x/", "x"},       {"abc", "."},      {"abc/def", "abc"},
      {"a/b/.x", "a/b"}, {"a/b/c.", "a/b"}, {"/a/../b/c", "/b"},
      {"//a//b", "/a"},  {"./x", "."},      {"/etc/x.yaml", "/etc"},
  };
  for (const PathCase& c : cases) EXPECT_EQ(DirOf(c.path), c.want) << c.path;
}

TEST(JoinPath, LeavesOutEmptyElementsAndCleans) {
  struct JoinCase {
    const char* first;
    const char* second;
    const char* want;
  };
  const JoinCase cases[] = {
      {"a", "b", "a/b"},    {"a", "", "a"},
      {"", "b", "b"},       {"/", "a", "/a"},
      {"/", "", "/"},       {"a/", "b", "a/b"},
      {"a/", "", "a"},      {"", "", ""},
      {"/r", "../x", "/x"}, {"/r/", "./b//c/", "/r/b/c"},
  };
  for (const JoinCase& c : cases) {
    EXPECT_EQ(JoinPath(c.first, c.second), c.want) << c.first << " + " << c.second;
  }
}

TEST(IsAbsPath, OnlyALeadingSlash) {
  EXPECT_TRUE(IsAbsPath("/"));
  EXPECT_TRUE(IsAbsPath("/a/b"));
  EXPECT_FALSE(IsAbsPath(""));
  EXPECT_FALSE(IsAbsPath("a/b"));
  EXPECT_FALSE(IsAbsPath("\\a"));
  EXPECT_FALSE(IsAbsPath("C:\\a"));
}

// Changes the working directory for one test and puts it back afterwards.
class WorkingDirectory : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved_, 0);
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(saved_), 0);
    close(saved_);
  }

  int saved_ = -1;
  testkit::TempDir scratch_{"orvo-paths"};
  const std::string dir_ = scratch_.path();
};

TEST_F(WorkingDirectory, AbsPathJoinsRelativePathsToTheWorkingDirectory) {
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const std::string cwd = std::filesystem::current_path().string();

  auto relative = AbsPath("x/../y/./z/");
  ASSERT_TRUE(relative.ok()) << relative.error().message;
  EXPECT_EQ(*relative, cwd + "/y/z");

  auto dot = AbsPath(".");
  ASSERT_TRUE(dot.ok());
  EXPECT_EQ(*dot, cwd);

  auto absolute = AbsPath("/a/./b//../c/");
  ASSERT_TRUE(absolute.ok());
  EXPECT_EQ(*absolute, "/a/c");
}

TEST_F(WorkingDirectory, AbsPathOfARelativePathFailsWhenTheWorkingDirectoryIsGone) {
  const std::string gone = dir_ + "/gone";
  ASSERT_EQ(mkdir(gone.c_str(), 0755), 0);
  ASSERT_EQ(chdir(gone.c_str()), 0);
  ASSERT_EQ(rmdir(gone.c_str()), 0);

  auto relative = AbsPath("x");
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error().message, "getwd: no such file or directory");

  auto absolute = AbsPath("/x/");  // needs no working directory
  ASSERT_TRUE(absolute.ok()) << absolute.error().message;
  EXPECT_EQ(*absolute, "/x");
}

}  // namespace
}  // namespace orvo::platform
