#include "agentscp/scan.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/file_system.h"
#include "testing/forked_child.h"
#include "testing/temp_dir.h"

namespace orvo::agentscp {
namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;

constexpr char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::vector<std::string> RelPaths(const ScanResult& result) {
  std::vector<std::string> paths;
  for (const InventoryItem& item : result.items) paths.push_back(item.RelPath);
  return paths;
}

const InventoryItem* Find(const ScanResult& result, const std::string& rel_path) {
  for (const InventoryItem& item : result.items) {
    if (item.RelPath == rel_path) return &item;
  }
  return nullptr;
}

void SetModTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds,
                bool of_link_itself = false) {
  ASSERT_TRUE(testkit::SetModifiedTime(path, seconds, nanoseconds, of_link_itself)) << path;
}

void SetPerms(const std::string& path, unsigned mode) {
  std::error_code error;
  std::filesystem::permissions(path, static_cast<std::filesystem::perms>(mode), error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

void MakeDirAt(const std::string& path) {
  std::error_code error;
  ASSERT_TRUE(std::filesystem::create_directory(path, error)) << path << ": " << error.message();
  SetPerms(path, 0755);
}

void LinkAt(const std::string& target, const std::string& path) {
  std::error_code error;
  std::filesystem::create_symlink(target, path, error);
  ASSERT_FALSE(error) << path << ": " << error.message();
}

// A scratch directory (reachable by every user, for the unprivileged scans) holding the
// managed directory "managed" and room for things outside it.
class ManagedDir : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SetPerms(base_, 0755));
    ASSERT_NO_FATAL_FAILURE(MakeDirAt(root_));
  }

  // Writes root/rel (parents made as needed) with exactly the given permission bits.
  void Write(const std::string& rel, const std::string& content, unsigned mode = 0644) {
    const std::filesystem::path path = root_ + "/" + rel;
    std::filesystem::create_directories(path.parent_path());
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      ASSERT_TRUE(out.write(content.data(), static_cast<std::streamsize>(content.size()))) << path;
    }
    SetPerms(path.string(), mode);
  }

  void Link(const std::string& target, const std::string& rel) {
    LinkAt(target, root_ + "/" + rel);
  }

  testkit::TempDir scratch_{"orvo-scan"};
  const std::string base_ = scratch_.path();
  const std::string root_ = base_ + "/managed";
};

TEST_F(ManagedDir, ListsInByteOrderOfNamesDirectoryByDirectory) {
  // Created out of order, so that the order of the directory listing proves nothing.
  const std::vector<std::string> created = {
      "z.sh",     "\xE6\x97\xA5\xE6\x9C\xAC.py",  // 日本.py
      "dir.sh",   "a.sh",
      "dir/x.sh", "\xC3\xA9.sh",  // é.sh
      "a.b.sh",   "dir/nested/deep.pl",
      "B.sh",     "dir-a.sh",
      "dir/Y.py", "a-b.sh",
  };
  for (const std::string& rel : created) Write(rel, rel);

  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  // "dir" sorts before "dir-a.sh" and "dir.sh" as a name, so its files come first, although
  // "dir/" sorts after both as text; upper case before lower case; multibyte UTF-8 last.
  EXPECT_THAT(RelPaths(result), ElementsAre("B.sh", "a-b.sh", "a.b.sh", "a.sh", "dir/Y.py",
                                            "dir/nested/deep.pl", "dir/x.sh", "dir-a.sh", "dir.sh",
                                            "z.sh", "\xC3\xA9.sh", "\xE6\x97\xA5\xE6\x9C\xAC.py"));
  std::vector<std::string> names;
  for (const InventoryItem& item : result.items) names.push_back(item.Name);
  EXPECT_THAT(names,
              ElementsAre("B.sh", "a-b.sh", "a.b.sh", "a.sh", "Y.py", "deep.pl", "x.sh", "dir-a.sh",
                          "dir.sh", "z.sh", "\xC3\xA9.sh", "\xE6\x97\xA5\xE6\x9C\xAC.py"));
}

TEST_F(ManagedDir, MixedCandidatesComeOutInWalkOrderWithoutTheOthers) {
  Write("run.SH", "a");
  Write("tool.exe", "b");
  Write("notes.txt", "c");
  Write("sub/deploy.py", "d");
  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  EXPECT_THAT(RelPaths(result), ElementsAre("run.SH", "sub/deploy.py", "tool.exe"));
}

struct CandidateCase {
  const char* name;
  unsigned mode;
  bool listed;
};

TEST_F(ManagedDir, CandidatesByExecuteBitOrScriptExtensionInAnyLetterCase) {
  const CandidateCase cases[] = {
      {"s.sh", 0644, true},
      {"s.bash", 0644, true},
      {"s.py", 0644, true},
      {"s.pl", 0644, true},
      {"s.ps1", 0644, true},
      {"s.cmd", 0644, true},
      {"s.bat", 0644, true},
      {"s.exe", 0644, true},
      {"run.SH", 0644, true},
      {"Setup.Ps1", 0600, true},
      {"pack.tar.bat", 0644, true},
      {".bash", 0644, true},  // the whole name is the extension, and it is one of them
      {".bashrc", 0644, false},
      {"notes.txt", 0644, false},
      {"noext", 0644, false},
      {"trailing.", 0644, false},
      {"script.sh.bak", 0644, false},
      {"x.shx", 0644, false},
      {"x.s", 0666, false},
      {"a.sh\\b", 0644, false},  // "\" ends the final element too: "b" has no extension
      {"owner-exec", 0744, true},
      {"group-exec", 0614, true},
      {"other-exec", 0641, true},
      {"data.bin", 0755, true},
      {"only-setuid", 04644, false},
  };
  std::set<std::string> expected;
  for (const CandidateCase& c : cases) {
    Write(c.name, c.name, c.mode);
    if (c.listed) expected.insert(c.name);
  }
  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  std::set<std::string> listed;
  for (const InventoryItem& item : result.items) listed.insert(item.Name);
  EXPECT_EQ(listed, expected);
}

TEST_F(ManagedDir, BackslashInAFileNameIsWrittenAsSlashInTheRelativePathOnly) {
  Write("sub/win\\tool.sh", "x");
  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].RelPath, "sub/win/tool.sh");
  EXPECT_EQ(result.items[0].Name, "win\\tool.sh");
}

TEST_F(ManagedDir, ItemCarriesHashSizeAndWholeSecondsOfModificationTime) {
  Write("bin/tool.sh", "echo hi\n");
  SetModTime(root_ + "/bin/tool.sh", 1700000000, 999999999);
  Write("empty.sh", "");
  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  ASSERT_EQ(result.items.size(), 2u);

  const InventoryItem& tool = result.items[0];
  EXPECT_EQ(tool.Name, "tool.sh");
  EXPECT_EQ(tool.RelPath, "bin/tool.sh");
  EXPECT_EQ(tool.SHA256, "ab08508fdf5ca4da5c4995987bc41c56c048aaa5eeb046417ae4049b7d40286e");
  EXPECT_EQ(tool.Size, 8);
  EXPECT_EQ(tool.ModTime, 1700000000);

  const InventoryItem& empty = result.items[1];
  EXPECT_EQ(empty.RelPath, "empty.sh");
  EXPECT_EQ(empty.SHA256, kEmptySha256);
  EXPECT_EQ(empty.Size, 0);
}

TEST_F(ManagedDir, HashOfAFileLargerThanAReadBufferCoversAllOfIt) {
  // One million "a": a published SHA-256 test vector, far larger than any read buffer.
  Write("big.sh", std::string(1'000'000, 'a'));
  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  ASSERT_EQ(result.items.size(), 1u);
  EXPECT_EQ(result.items[0].SHA256,
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
  EXPECT_EQ(result.items[0].Size, 1'000'000);
}

TEST_F(ManagedDir, CandidateThatCannotBeOpenedIsLeftOutAndTheScanGoesOn) {
  Write("a.sh", "a");
  Link("missing-target", "b-gone.sh");  // a candidate by name
  Link("missing-target", "b-gone");     // a candidate by the link's own mode
  Write("c.sh", "c");
  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  EXPECT_THAT(RelPaths(result), ElementsAre("a.sh", "c.sh"));
}

TEST_F(ManagedDir, LinksAreDescribedAsLinksAndNeverEntered) {
  Write("real.txt", "payload");
  SetModTime(root_ + "/real.txt", 1600000000, 0);
  Link("real.txt", "tool");
  SetModTime(root_ + "/tool", 1650000000, 0, /*of_link_itself=*/true);
  Write("realdir/inside.sh", "i");
  Link("realdir", "dirlink");
  Write("../outside/escape.sh", "e");
  Link(base_ + "/outside", "outlink");

  const ScanResult result = ScanDirectory(root_);
  ASSERT_FALSE(result.error) << result.error->message;
  // Neither directory link is entered, and a directory cannot be hashed.
  EXPECT_THAT(RelPaths(result), ElementsAre("realdir/inside.sh", "tool"));
  const InventoryItem* tool = Find(result, "tool");
  ASSERT_NE(tool, nullptr);
  // The content is read through the link; size and time are the link's own.
  EXPECT_EQ(tool->SHA256, "239f59ed55e737c77147cf55ad0c1b030b6d7ee748a7426952f9b852d5a935e5");
  EXPECT_EQ(tool->Size, static_cast<std::int64_t>(std::string("real.txt").size()));
  EXPECT_EQ(tool->ModTime, 1650000000);
}

TEST_F(ManagedDir, ManagedDirectoryReachedThroughALinkIsWalked) {
  Write("a.sh", "a");
  Write("sub/b.sh", "b");
  const std::string via_link = base_ + "/via-link";
  LinkAt(root_, via_link);
  const ScanResult result = ScanDirectory(via_link);
  ASSERT_FALSE(result.error) << result.error->message;
  EXPECT_THAT(RelPaths(result), ElementsAre("a.sh", "sub/b.sh"));
}

struct RootCase {
  const char* label;
  std::string dir;
  std::optional<std::string> error;
};

TEST_F(ManagedDir, RootsThatGiveNothing) {
  Write("plain-file.sh", "x");
  ASSERT_NO_FATAL_FAILURE(MakeDirAt(base_ + "/empty"));
  const std::string missing = base_ + "/missing";
  const RootCase cases[] = {
      {"empty text", "", std::nullopt},
      {"blank text", " \t\n", std::nullopt},
      {"empty directory", base_ + "/empty", std::nullopt},
      {"a file", root_ + "/plain-file.sh", std::nullopt},
      {"missing", missing, "stat " + missing + ": no such file or directory"},
      {"missing, padded", "  " + missing + "\n", "stat " + missing + ": no such file or directory"},
      {"below a file", root_ + "/plain-file.sh/x",
       "stat " + root_ + "/plain-file.sh/x: not a directory"},
  };
  for (const RootCase& c : cases) {
    SCOPED_TRACE(c.label);
    const ScanResult result = ScanDirectory(c.dir);
    EXPECT_THAT(result.items, IsEmpty());
    if (!c.error) {
      EXPECT_FALSE(result.error) << result.error->message;
    } else {
      ASSERT_TRUE(result.error);
      EXPECT_EQ(result.error->message, *c.error);
    }
  }
}

// What a scan in a child process gave, or why it could not run.
struct ChildScan {
  testkit::ChildResult child;
  std::vector<std::string> rel_paths;
  std::string error;  // empty when the scan gave none
};

enum class AsUser { kSame, kUnprivileged };

// Scans dir in a forked child that cannot hang the test program (it is killed after a
// while). With kUnprivileged, a child of a root test program first drops to an unprivileged
// user, since permission bits do not stop root; reachable must then be readable by it.
ChildScan ScanInChild(const std::string& dir, AsUser as_user, const std::string& reachable = "/") {
  const testkit::ChildOptions options{.unprivileged = as_user == AsUser::kUnprivileged,
                                      .must_reach = reachable};
  ChildScan scan;
  scan.child = testkit::RunInChild(options, [&dir] {
    const ScanResult result = ScanDirectory(dir);
    std::string report;
    for (const InventoryItem& item : result.items) report += "item\t" + item.RelPath + "\n";
    if (result.error) report += "error\t" + result.error->message + "\n";
    return report;
  });
  const std::string& report = scan.child.report;
  std::size_t at = 0;
  while (at < report.size()) {
    const std::size_t end = report.find('\n', at);
    const std::string line = report.substr(at, end - at);
    at = end + 1;
    if (line.rfind("item\t", 0) == 0) scan.rel_paths.push_back(line.substr(5));
    if (line.rfind("error\t", 0) == 0) scan.error = line.substr(6);
  }
  return scan;
}

// Skips the test when the child could not run the scan as an unprivileged user.
#define ASSERT_SCANNED(scan)                                                               \
  do {                                                                                     \
    using Outcome = testkit::ChildResult::Outcome;                                         \
    if ((scan).child.outcome == Outcome::kCannotDrop) {                                    \
      GTEST_SKIP() << "cannot drop privileges to uid 65534, so permission bits cannot be " \
                      "tested as root";                                                    \
    }                                                                                      \
    if ((scan).child.outcome == Outcome::kUnreachable) {                                   \
      GTEST_SKIP() << "the temporary directory is not reachable by uid 65534";             \
    }                                                                                      \
    ASSERT_EQ((scan).child.outcome, Outcome::kRan) << "child " << (scan).child.death;      \
  } while (false)

struct UnreadableCase {
  const char* label;
  const char* dir_below;  // the directory whose permission bits are taken away
  unsigned mode;
  const char* root_suffix;  // appended to the managed directory's path to form the root text
  std::vector<std::string> gathered;
  const char* error_format;  // "%s" stands for the managed directory's clean path
};

TEST_F(ManagedDir, DirectoryThatCannotBeReadOrSearchedStopsTheScanWithWhatWasGathered) {
  // The modes refuse reading (or searching) both to the owner and to other users, so the
  // cases hold whether the scan runs as the owner or as the unprivileged user.
  const UnreadableCase cases[] = {
      {"subdirectory without read", "b", 0300, "", {"a.sh"}, "open %s/b: permission denied"},
      {"subdirectory, root written untidily",
       "b",
       0300,
       "//./",
       {"a.sh"},
       "open %s/b: permission denied"},
      {"subdirectory without search",
       "b",
       0604,
       "",
       {"a.sh"},
       "lstat %s/b/x.sh: permission denied"},
      {"root without read", "", 0311, "/", {}, "open %s/: permission denied"},
  };
  for (const UnreadableCase& c : cases) {
    SCOPED_TRACE(c.label);
    Write("a.sh", "a");
    Write("b/x.sh", "x");
    Write("c.sh", "c");
    const std::string locked = std::string(c.dir_below).empty() ? root_ : root_ + "/" + c.dir_below;
    ASSERT_NO_FATAL_FAILURE(SetPerms(locked, c.mode));

    const ChildScan scan = ScanInChild(root_ + c.root_suffix, AsUser::kUnprivileged, base_);
    ASSERT_NO_FATAL_FAILURE(SetPerms(locked, 0755));
    ASSERT_SCANNED(scan);
    EXPECT_EQ(scan.rel_paths, c.gathered);
    std::string expected = c.error_format;
    expected.replace(expected.find("%s"), 2, root_);
    EXPECT_EQ(scan.error, expected);
  }
}

TEST_F(ManagedDir, FifosAndLinksToThemAreLeftOutWithoutBlocking) {
  Write("a.sh", "a");
  ASSERT_TRUE(testkit::MakeFifo(root_ + "/pipe.sh", static_cast<std::filesystem::perms>(0755)));
  Link("pipe.sh", "pipe-link.sh");
  Link("/dev/zero", "zero.sh");  // a device that never ends
  Write("z.sh", "z");
  const ChildScan scan = ScanInChild(root_, AsUser::kSame);
  ASSERT_SCANNED(scan);
  EXPECT_THAT(scan.rel_paths, ElementsAre("a.sh", "z.sh"));
  EXPECT_EQ(scan.error, "");
}

TEST_F(ManagedDir, FileRewrittenWhileScannedNeverBreaksTheScan) {
  // A truncation under a reader kills a program that maps files; reading must shrug it off.
  const std::string churn = root_ + "/churn.sh";
  Write("churn.sh", std::string(1 << 20, 'x'));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    const std::string block(1 << 20, 'y');
    while (!stop.load()) {
      std::ofstream out(churn, std::ios::binary | std::ios::trunc);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  });
  int listed = 0;
  for (int i = 0; i < 200; ++i) {
    const ScanResult result = ScanDirectory(root_);
    EXPECT_FALSE(result.error);
    for (const InventoryItem& item : result.items) {
      EXPECT_EQ(item.SHA256.size(), 64u);
      ++listed;
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(listed, 200);
}

}  // namespace
}  // namespace orvo::agentscp
