// The link resolution rules on canned file systems: Wine makes no symbolic links or junctions,
// so what the walk does with a link's target can only be shown on answers made up here.
#include "platform/windows/link_walk_windows.h"

#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

// A file system of paths as the walk spells them: directories, files and links with their
// target texts. Anything else is missing.
class CannedFileSystem {
 public:
  void Dir(const std::string& path) { nodes_[path] = Node{Kind::kDir, ""}; }
  void File(const std::string& path) { nodes_[path] = Node{Kind::kFile, ""}; }
  void Link(const std::string& path, const std::string& target) {
    nodes_[path] = Node{Kind::kLink, target};
  }
  void UnreadableLink(const std::string& path) { nodes_[path] = Node{Kind::kUnreadable, ""}; }

  LinkWalkSystem System() {
    return LinkWalkSystem{[this](const std::string& path) {
                            looked_at_.push_back(path);
                            LinkLook look;
                            const auto found = nodes_.find(WithBackslashes(path));
                            if (found == nodes_.end()) {
                              look.error = ERROR_FILE_NOT_FOUND;
                            } else {
                              look.is_link = found->second.kind == Kind::kLink ||
                                             found->second.kind == Kind::kUnreadable;
                              look.is_directory = found->second.kind == Kind::kDir;
                            }
                            return look;
                          },
                          [this](const std::string& path) {
                            const Node& node = nodes_.at(WithBackslashes(path));
                            if (node.kind == Kind::kUnreadable)
                              return LinkText{"", ERROR_ACCESS_DENIED};
                            return LinkText{node.target, 0};
                          }};
  }

  const std::vector<std::string>& looked_at() const { return looked_at_; }

 private:
  // Windows reads "/" as "\".
  static std::string WithBackslashes(std::string path) {
    for (char& c : path) {
      if (c == '/') c = '\\';
    }
    return path;
  }

  enum class Kind { kDir, kFile, kLink, kUnreadable };
  struct Node {
    Kind kind;
    std::string target;
  };
  std::map<std::string, Node> nodes_;
  std::vector<std::string> looked_at_;
};

// Go's own tree for filepath.EvalSymlinks, on a drive, with Windows' kinds of targets added:
// a target with a drive, one that starts with a separator (the current drive), a UNC share.
class WalkLinksTest : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* dir : {"C:\\t", "C:\\t\\test", "C:\\t\\test\\dir", "C:\\t\\src",
                            "C:\\t\\src\\pool", "C:\\t\\src\\pool\\test", "C:\\t\\src\\versions",
                            "C:\\t\\src\\versions\\v1", "C:\\t\\src\\versions\\v1\\modules", "\\t",
                            "\\t\\test", "\\t\\test\\dir", "\\\\host\\share\\d", "D:\\e"}) {
      fs_.Dir(dir);
    }
    fs_.File("C:\\t\\file");
    fs_.Link("C:\\t\\test\\dir\\link3", "..\\..\\");
    fs_.Link("C:\\t\\test\\link1", "..\\test");
    fs_.Link("C:\\t\\test\\link2", "dir");
    fs_.Link("C:\\t\\test\\linkabs", "C:\\");
    fs_.Link("C:\\t\\test\\link4", "..\\test2");
    fs_.Link("C:\\t\\test2", "test\\dir");
    fs_.Link("C:\\t\\src\\versions\\current", "..\\..\\version");
    fs_.Link("C:\\t\\src\\versions\\v1\\modules\\test", "..\\..\\..\\pool\\test");
    fs_.Link("C:\\t\\version", "src\\versions\\v1");
    fs_.Link("C:\\t\\rooted", "\\t\\test\\dir");
    fs_.Link("C:\\t\\unc", "\\\\host\\share\\d");
    fs_.Link("C:\\t\\other-drive", "D:\\e");
    fs_.Link("C:\\t\\loop-a", "loop-b");
    fs_.Link("C:\\t\\loop-b", "loop-a");
    fs_.Link("C:\\t\\dangling", "missing\\deeper");
    fs_.UnreadableLink("C:\\t\\unreadable");
  }

  LinkWalk Walk(const std::string& path) { return WalkLinks(path, fs_.System()); }

  CannedFileSystem fs_;
};

TEST_F(WalkLinksTest, ResolvesAsGoFilepathEvalSymlinksOnWindows) {
  struct Case {
    const char* path;
    const char* want;
    bool is_directory;
  };
  const Case cases[] = {
      {"C:\\t\\test", "C:\\t\\test", true},
      {"C:/t/test/dir", "C:\\t\\test\\dir", true},  // either separator
      {"C:\\t\\test\\dir\\..\\..", "C:\\t", true},
      {"C:\\t\\test\\link1", "C:\\t\\test", true},
      {"C:\\t\\test\\link2", "C:\\t\\test\\dir", true},
      {"C:\\t\\test\\link1\\dir", "C:\\t\\test\\dir", true},
      {"C:\\t\\test\\link2\\..", "C:\\t\\test", true},  // ".." steps back from the target
      {"C:\\t\\test\\dir\\link3", "C:\\t", true},
      {"C:\\t\\test\\link2\\link3\\test", "C:\\t\\test", true},
      {"C:\\t\\test\\linkabs", "C:\\", true},
      {"C:\\t\\test\\link4\\..", "C:\\t\\test", true},
      {"C:\\t\\src\\versions\\current\\modules\\test", "C:\\t\\src\\pool\\test", true},
      {"C:\\t\\rooted", "\\t\\test\\dir", true},  // the current drive's root: no volume
      {"C:\\t\\unc", "\\\\host\\share\\d", true},
      {"C:\\t\\other-drive\\..", "D:\\", true},
      {"C:\\t\\file", "C:\\t\\file", false},
      {"..\\..\\t", "..\\..\\t", true},  // a relative path keeps the ".." it cannot drop
  };
  fs_.Dir("..\\..\\t");
  for (const Case& c : cases) {
    const LinkWalk walk = Walk(c.path);
    ASSERT_EQ(walk.stop, LinkWalk::Stop::kNone) << c.path << ": " << LinkWalkError(walk).message;
    EXPECT_EQ(walk.resolved, c.want) << c.path;
    EXPECT_EQ(walk.is_directory, c.is_directory) << c.path;
  }
}

TEST_F(WalkLinksTest, LooksAtEachComponentOnceWithTheVolumeKept) {
  Walk("C:\\t\\test\\link2");
  EXPECT_EQ(fs_.looked_at(), (std::vector<std::string>{"C:\\t", "C:\\t\\test", "C:\\t\\test\\link2",
                                                       "C:\\t\\test\\dir"}));
}

// On Windows "." itself may be a link: an absolute target is followed, a relative one leaves
// ".".
TEST_F(WalkLinksTest, ADotThatIsALinkIsFollowedOnlyToAnAbsoluteTarget) {
  fs_.Link(".", "C:\\t\\test");
  EXPECT_EQ(Walk(".").resolved, "C:\\t\\test");
  fs_.Link(".", "test");
  const LinkWalk relative = Walk(".");
  EXPECT_EQ(relative.stop, LinkWalk::Stop::kNone);
  EXPECT_EQ(relative.resolved, ".");
  // Elsewhere "." is skipped without a look.
  fs_.Link(".", "C:\\nowhere");
  EXPECT_EQ(Walk("C:\\t\\.\\test").resolved, "C:\\t\\test");
}

TEST_F(WalkLinksTest, StopsWithGoErrors) {
  struct Case {
    const char* path;
    std::string error;
  };
  const Case cases[] = {
      {"C:\\t\\nothing\\x", WindowsError("lstat", "C:\\t\\nothing", ERROR_FILE_NOT_FOUND).message},
      // The failure names the path as far as it was resolved.
      {"C:\\t\\dangling", WindowsError("lstat", "C:\\t\\missing", ERROR_FILE_NOT_FOUND).message},
      {"C:\\t\\unreadable",
       WindowsError("readlink", "C:\\t\\unreadable", ERROR_ACCESS_DENIED).message},
      {"C:\\t\\file\\x", "not a directory"},
      {"C:\\t\\loop-a", "EvalSymlinks: too many links"},
  };
  for (const Case& c : cases) {
    const LinkWalk walk = Walk(c.path);
    ASSERT_NE(walk.stop, LinkWalk::Stop::kNone) << c.path;
    EXPECT_EQ(LinkWalkError(walk).message, c.error) << c.path;
  }
}

// Stored names by lower-cased path, as FindFirstFileW reports the name a file has on disk.
Result<std::string> StoredNameOf(const std::string& path) {
  static const std::map<std::string, std::string> kStored = {
      {"c:\\users", "Users"},
      {"c:\\users\\root", "root"},
      {"c:\\users\\root\\mixed case", "Mixed Case"},
      {"\\\\host\\share\\dir", "Dir"},
      {"..\\b", "B"},
      {"\\top", "Top"},
  };
  std::string key = path;
  for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  const auto found = kStored.find(key);
  if (found == kStored.end()) return Error{"no such name: " + path};
  return found->second;
}

TEST(NormalizeCaseTest, WritesEachComponentAsStoredAndTheDriveInCapitals) {
  struct Case {
    const char* path;
    const char* want;
  };
  const Case cases[] = {
      {"c:\\USERS\\Root\\mixed CASE", "C:\\Users\\root\\Mixed Case"},
      {"c:/users//root/", "C:\\Users\\root"},            // cleaned first
      {"\\\\host\\share\\DIR", "\\\\host\\share\\Dir"},  // a UNC volume is kept as written
      {"a\\..\\..\\b", "..\\B"},                         // a ".." that is kept ends the lookups
      {"\\top", "\\Top"},
      {"c:", "C:."},
      {"c:\\", "C:\\"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto normal = NormalizeCase(c.path, &StoredNameOf);
    ASSERT_TRUE(normal.ok()) << c.path << ": " << normal.error().message;
    EXPECT_EQ(*normal, c.want) << c.path;
  }
  auto missing = NormalizeCase("C:\\users\\nobody", &StoredNameOf);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "no such name: C:\\users\\nobody");
}

// A REPARSE_DATA_BUFFER as FSCTL_GET_REPARSE_POINT returns it: the substitute name first in the
// path buffer, then the print name.
std::vector<unsigned char> ReparseData(DWORD tag, const std::string& substitute,
                                       const std::string& print, DWORD flags = 0) {
  const std::wstring sub = Widen(substitute);
  const std::wstring shown = Widen(print);
  const std::size_t sub_bytes = sub.size() * sizeof(wchar_t);
  const std::size_t shown_bytes = shown.size() * sizeof(wchar_t);
  const std::size_t flags_bytes = tag == IO_REPARSE_TAG_SYMLINK ? 4 : 0;
  std::vector<unsigned char> data(16 + flags_bytes + sub_bytes + shown_bytes, 0);
  auto put16 = [&](std::size_t at, std::size_t value) {
    const USHORT v = static_cast<USHORT>(value);
    std::memcpy(&data[at], &v, sizeof v);
  };
  std::memcpy(&data[0], &tag, sizeof tag);
  put16(4, data.size() - 8);
  put16(8, 0);
  put16(10, sub_bytes);
  put16(12, sub_bytes);
  put16(14, shown_bytes);
  if (flags_bytes != 0) std::memcpy(&data[16], &flags, sizeof flags);
  std::memcpy(&data[16 + flags_bytes], sub.data(), sub_bytes);
  std::memcpy(&data[16 + flags_bytes + sub_bytes], shown.data(), shown_bytes);
  return data;
}

TEST(LinkTextFromReparseDataTest, ReadsTheSubstituteNameAsGoOsReadlinkOnWindows) {
  struct Case {
    DWORD tag;
    const char* substitute;
    DWORD flags;
    const char* want;
  };
  const Case cases[] = {
      {IO_REPARSE_TAG_SYMLINK, "\\??\\C:\\target\\d\xc3\xa9", 0, "C:\\target\\d\xc3\xa9"},
      {IO_REPARSE_TAG_SYMLINK, "\\??\\UNC\\host\\share\\x", 0, "\\\\host\\share\\x"},
      {IO_REPARSE_TAG_SYMLINK, "\\??\\Volume{1234}\\x", 0, "\\??\\Volume{1234}\\x"},
      {IO_REPARSE_TAG_SYMLINK, "..\\sibling", SYMLINK_FLAG_RELATIVE, "..\\sibling"},
      // A relative link's text is never rewritten, whatever it looks like.
      {IO_REPARSE_TAG_SYMLINK, "\\??\\C:\\x", SYMLINK_FLAG_RELATIVE, "\\??\\C:\\x"},
      {IO_REPARSE_TAG_MOUNT_POINT, "\\??\\D:\\mounted", 0, "D:\\mounted"},
  };
  for (const Case& c : cases) {
    const std::vector<unsigned char> data =
        ReparseData(c.tag, c.substitute, "printed name", c.flags);
    std::string text;
    ASSERT_TRUE(LinkTextFromReparseData(data.data(), data.size(), text)) << c.substitute;
    EXPECT_EQ(text, c.want) << c.substitute;
  }
}

TEST(LinkTextFromReparseDataTest, RefusesOtherReparsePointsAndShortData) {
  constexpr DWORD kDedupTag = 0x80000013;  // a deduplicated file: a reparse point, no link
  std::string text = "unchanged";
  const std::vector<unsigned char> other = ReparseData(kDedupTag, "\\??\\C:\\x", "");
  EXPECT_FALSE(LinkTextFromReparseData(other.data(), other.size(), text));
  const std::vector<unsigned char> link =
      ReparseData(IO_REPARSE_TAG_SYMLINK, "\\??\\C:\\a\\long\\target", "");
  // The names run past the end of what was returned.
  EXPECT_FALSE(LinkTextFromReparseData(link.data(), link.size() - 2, text));
  EXPECT_FALSE(LinkTextFromReparseData(link.data(), 10, text));
  EXPECT_EQ(text, "unchanged");
}

}  // namespace
}  // namespace orvo::platform
