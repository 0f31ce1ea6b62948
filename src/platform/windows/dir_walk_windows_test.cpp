#include <windows.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dir_walk.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"
#include "testing/temp_dir.h"
#include "testing/windows/links_windows.h"

namespace orvo::platform {
namespace {

bool MakeDir(const std::string& path) {
  return CreateDirectoryW(Widen(path).c_str(), nullptr) != 0;
}

bool MakeFile(const std::string& path, const std::string& content = "") {
  std::ofstream out(std::filesystem::path(Widen(path)), std::ios::binary);
  out << content;
  return static_cast<bool>(out);
}

bool Move(const std::string& from, const std::string& to) {
  return MoveFileW(Widen(from).c_str(), Widen(to).c_str()) != 0;
}

struct Seen {
  std::string path;
  std::string rel_path;
  std::string name;
  FileFacts facts;
};

std::vector<Seen> WalkAll(const std::string& root, std::string* error = nullptr) {
  std::vector<Seen> seen;
  auto walked = WalkTree(root, [&](const WalkEntry& entry) {
    seen.push_back(Seen{std::string(entry.path), std::string(entry.rel_path),
                        std::string(entry.name), entry.facts});
  });
  if (error != nullptr) *error = walked.ok() ? "" : walked.error().message;
  return seen;
}

std::vector<std::string> RelPaths(const std::vector<Seen>& seen) {
  std::vector<std::string> rels;
  for (const Seen& s : seen) rels.push_back(s.rel_path);
  return rels;
}

class WalkScratch : public testing::Test {
 protected:
  testkit::TempDir scratch_{"orvo-walk"};
  const std::string dir_ = scratch_.path();
};

// Names in byte order of their UTF-8 text (upper case before lower, "é" after "z"), each
// directory entered where its name falls, directories themselves not reported.
TEST_F(WalkScratch, VisitsFilesInByteOrderDepthFirst) {
  ASSERT_TRUE(MakeDir(dir_ + "\\b") && MakeDir(dir_ + "\\b\\inner") && MakeDir(dir_ + "\\empty"));
  for (const char* name : {"a", "Z", "c", "\xc3\xa9", "b\\x", "b\\inner\\y", "b\\A"}) {
    ASSERT_TRUE(MakeFile(dir_ + "\\" + name)) << name;
  }
  std::string error;
  const std::vector<Seen> seen = WalkAll(dir_, &error);
  EXPECT_EQ(error, "");
  EXPECT_EQ(RelPaths(seen),
            (std::vector<std::string>{"Z", "a", "b/A", "b/inner/y", "b/x", "c", "\xc3\xa9"}));
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[3].path, dir_ + "\\b\\inner\\y");
  EXPECT_EQ(seen[3].name, "y");
}

// Windows has no rwx bits: Go's os.Stat gives 0444 or 0666 by the read-only attribute.
TEST_F(WalkScratch, FactsFollowTheReadOnlyAttributeAndTheFile) {
  ASSERT_TRUE(MakeFile(dir_ + "\\rw", "12345"));
  ASSERT_TRUE(MakeFile(dir_ + "\\ro", "1"));
  ASSERT_TRUE(SetFileAttributesW(Widen(dir_ + "\\ro").c_str(), FILE_ATTRIBUTE_READONLY));
  FILETIME when;
  // 2021-01-01T00:00:00Z and a half second: whole seconds are kept, rounded down.
  const std::uint64_t ticks = (1609459200ull + 11644473600ull) * 10'000'000ull + 5'000'000ull;
  when.dwLowDateTime = static_cast<DWORD>(ticks);
  when.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  {
    HANDLE file = CreateFileW(Widen(dir_ + "\\rw").c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &when));
    CloseHandle(file);
  }
  const std::vector<Seen> seen = WalkAll(dir_);
  ASSERT_EQ(RelPaths(seen), (std::vector<std::string>{"ro", "rw"}));
  EXPECT_EQ(seen[0].facts.kind, FileKind::kRegular);
  EXPECT_EQ(seen[0].facts.permissions, 0444u);
  EXPECT_EQ(seen[1].facts.permissions, 0666u);
  EXPECT_EQ(seen[1].facts.size, 5);
  EXPECT_EQ(seen[1].facts.mod_time, 1609459200);

  auto stat = StatFacts(dir_ + "\\rw");
  ASSERT_TRUE(stat.ok()) << stat.error().message;
  EXPECT_EQ(stat->kind, FileKind::kRegular);
  EXPECT_EQ(stat->size, 5);
  EXPECT_EQ(stat->mod_time, 1609459200);
  auto directory = StatFacts(dir_);
  ASSERT_TRUE(directory.ok());
  EXPECT_EQ(directory->kind, FileKind::kDirectory);
  EXPECT_EQ(directory->permissions, 0777u);
  SetFileAttributesW(Widen(dir_ + "\\ro").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(WalkScratch, ErrorsNameTheRootAsGiven) {
  const std::string missing = dir_ + "\\missing";
  auto walked = WalkTree(missing, [](const WalkEntry&) {});
  ASSERT_FALSE(walked.ok());
  EXPECT_EQ(walked.error().message, WindowsError("open", missing, ERROR_FILE_NOT_FOUND).message);
  ASSERT_TRUE(MakeFile(dir_ + "\\file"));
  auto file = WalkTree(dir_ + "\\file", [](const WalkEntry&) {});
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, WindowsError("open", dir_ + "\\file", ERROR_DIRECTORY).message);
  auto stat = StatFacts(missing);
  ASSERT_FALSE(stat.ok());
  EXPECT_EQ(stat.error().message, WindowsError("stat", missing, ERROR_FILE_NOT_FOUND).message);
}

// Links below the root are reported as links and never entered; the root itself is followed.
TEST_F(WalkScratch, LinksAreReportedNotFollowed) {
  ASSERT_TRUE(MakeDir(dir_ + "\\real") && MakeFile(dir_ + "\\real\\inside"));
  ASSERT_TRUE(MakeDir(dir_ + "\\root") && MakeFile(dir_ + "\\root\\file"));
  std::string why;
  if (!testkit::MakeSymbolicLink(dir_ + "\\root\\dirlink", dir_ + "\\real", true, &why)) {
    GTEST_SKIP() << "this system makes no symbolic links: " << why;
  }
  const bool junction = testkit::MakeJunction(dir_ + "\\root\\junction", dir_ + "\\real", &why);
  std::vector<std::string> want = {"dirlink", "file"};
  if (junction) want.insert(want.end(), "junction");
  std::string error;
  const std::vector<Seen> seen = WalkAll(dir_ + "\\root", &error);
  EXPECT_EQ(error, "");
  ASSERT_EQ(RelPaths(seen), want) << (junction ? "" : "no junction: " + why);
  EXPECT_EQ(seen[0].facts.kind, FileKind::kSymlink);
  if (junction) {
    EXPECT_EQ(seen[2].facts.kind, FileKind::kSymlink);
  }

  ASSERT_TRUE(testkit::MakeSymbolicLink(dir_ + "\\rootlink", dir_ + "\\root", true));
  EXPECT_EQ(RelPaths(WalkAll(dir_ + "\\rootlink")), want);
  auto followed = StatFacts(dir_ + "\\root\\dirlink");
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ(followed->kind, FileKind::kDirectory);
}

TEST_F(WalkScratch, DotRootJoinsAsGoJoinWrites) {
  ASSERT_TRUE(MakeDir(dir_ + "\\sub") && MakeFile(dir_ + "\\sub\\x"));
  wchar_t saved[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, saved), 0u);
  ASSERT_TRUE(SetCurrentDirectoryW(Widen(dir_).c_str()));
  const std::vector<Seen> dot = WalkAll(".");
  const std::vector<Seen> slashed = WalkAll("./sub/");
  SetCurrentDirectoryW(saved);
  ASSERT_EQ(dot.size(), 1u);
  EXPECT_EQ(dot[0].path, "sub\\x");
  ASSERT_EQ(slashed.size(), 1u);
  EXPECT_EQ(slashed[0].path, "sub\\x");
  EXPECT_EQ(slashed[0].rel_path, "x");
}

// Deeper than the directories the walk keeps open, so levels are closed and reopened.
constexpr int kDepth = 40;
constexpr int kMiddle = 10;
// How many levels below the root the walk keeps open at the bottom (its limit less the root).
constexpr int kOpenBelowRoot = 15;

std::string Chain(int depth) {
  std::string path;
  for (int i = 0; i < depth; ++i) path += "d\\";
  return path;
}

// "root", a chain of kDepth directories "d"; the directory at depth k holds "a<k>" and "z<k>"
// around its "d", so the walk visits a file before going down and after coming back up.
class DeepTree {
 public:
  DeepTree() {
    for (int depth = 0; depth <= kDepth; ++depth) {
      const std::string at = At(depth);
      EXPECT_TRUE(MakeDir(at)) << depth;
      EXPECT_TRUE(MakeFile(at + "a" + std::to_string(depth)) &&
                  MakeFile(at + "z" + std::to_string(depth)));
    }
  }
  const std::string& base() const { return scratch_.path(); }
  const std::string& root() const { return root_; }
  std::string At(int depth) const { return root_ + "\\" + Chain(depth); }

 private:
  testkit::TempDir scratch_{"orvo-walk"};
  const std::string root_ = scratch_.path() + "\\root";
};

std::vector<std::string> WalkOrder(int skip_z = -1) {
  std::vector<std::string> names;
  for (int depth = 0; depth <= kDepth; ++depth) names.push_back("a" + std::to_string(depth));
  for (int depth = kDepth; depth >= 0; --depth) {
    if (depth != skip_z) names.push_back("z" + std::to_string(depth));
  }
  return names;
}

std::string Spaced(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + " ";
  return text;
}

bool MoveBelowMiddleAway(const DeepTree& tree) {
  std::string from = tree.At(kMiddle + 1);
  from.pop_back();
  return Move(from, tree.base() + "\\away");
}

// Whether the system reports where an open directory is after it was moved. Wine 8 reports the
// path it was opened by, so a walk there cannot find the parent of a level that moved.
bool SystemTracksMovedDirectories() {
  const testkit::TempDir scratch("orvo-walk-probe");
  const std::string before = scratch.path() + "\\before";
  const std::string after = scratch.path() + "\\after";
  if (!MakeDir(before)) return false;
  HANDLE dir = CreateFileW(Widen(before).c_str(), FILE_LIST_DIRECTORY, 7, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return false;
  wchar_t path[MAX_PATH];
  const bool moved = Move(before, after);
  const DWORD length = GetFinalPathNameByHandleW(dir, path, MAX_PATH, 0);
  CloseHandle(dir);
  return moved && length > 0 && length < MAX_PATH &&
         std::wstring_view(path, length).ends_with(L"\\after");
}

// The walk order when the levels between the middle and the bottom's open ones, moved out of
// the tree, cannot be found again (their own "z" files are left out).
std::vector<std::string> WalkOrderWithoutMoved(int skip_z = -1) {
  std::vector<std::string> names = WalkOrder(skip_z);
  const int first_closed = kDepth - kOpenBelowRoot + 1;
  std::erase_if(names, [&](const std::string& name) {
    const int depth = std::stoi(name.substr(1));
    return name[0] == 'z' && depth > kMiddle && depth < first_closed;
  });
  return names;
}

TEST(WalkTree, TreeDeeperThanTheOpenLevelsIsWalkedWhole) {
  // On a system that tracks moved directories the moved levels are found from the open one
  // below them, as on Linux; elsewhere they are left out as no longer where they were walked.
  const bool tracks = SystemTracksMovedDirectories();
  struct DeepCase {
    const char* label;
    std::function<bool(const DeepTree&)> at_bottom;
    std::vector<std::string> visited;
  };
  const DeepCase cases[] = {
      {"untouched", [](const DeepTree&) { return true; }, WalkOrder()},
      {"the directory below the middle moved out of the tree", MoveBelowMiddleAway,
       tracks ? WalkOrder() : WalkOrderWithoutMoved()},
      // The middle directory is no longer where it was walked: what it had left to visit is
      // gone with it, and its stand-in, although it holds a file of the same name, is not it.
      {"the middle directory replaced by another",
       [](const DeepTree& tree) {
         std::string middle = tree.At(kMiddle);
         middle.pop_back();
         return MoveBelowMiddleAway(tree) && Move(middle, tree.base() + "\\old") &&
                MakeDir(middle) && MakeFile(middle + "\\z" + std::to_string(kMiddle));
       },
       tracks ? WalkOrder(kMiddle) : WalkOrderWithoutMoved(kMiddle)},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.label);
    const DeepTree tree;
    std::vector<std::string> visited;
    const std::string bottom = "a" + std::to_string(kDepth);
    auto walked = WalkTree(tree.root(), [&](const WalkEntry& entry) {
      const std::string name(entry.name);
      std::string rel = Chain(std::stoi(name.substr(1))) + name;
      if (entry.path != tree.root() + "\\" + rel) visited.push_back("path? " + rel);
      for (char& ch : rel) ch = ch == '\\' ? '/' : ch;
      visited.push_back(entry.rel_path == rel ? name : "rel? " + std::string(entry.rel_path));
      if (name == bottom && !c.at_bottom(tree)) visited.push_back("unchanged");
    });
    EXPECT_TRUE(walked.ok()) << walked.error().message;
    // As one text, so that a difference past the first few names is shown.
    EXPECT_EQ(Spaced(visited), Spaced(c.visited));
  }
}

}  // namespace
}  // namespace orvo::platform
