#include <windows.h>
// windows.h makes ReplaceFile a macro for ReplaceFileA: the seam's member keeps its own name.
#undef ReplaceFile

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/deploy_fs.h"
#include "platform/windows/handle_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"
#include "testing/temp_dir.h"
#include "testing/windows/links_windows.h"

namespace orvo::platform {
namespace {

bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// "" for success, else the error's text: a failed check then shows why.
std::string Message(const Result<void>& result) {
  return result.ok() ? "" : result.error().message;
}

// A scratch directory and what the tests look at in it, by paths relative to it.
class FsScratch : public testing::Test {
 protected:
  void TearDown() override {
    // A read-only file would stop the scratch directory's removal.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             std::filesystem::path(Widen(dir_)), ignored)) {
      SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
  }

  std::string At(const std::string& rel) const { return dir_ + "\\" + rel; }

  void MakeDir(const std::string& rel) {
    ASSERT_TRUE(CreateDirectoryW(Widen(At(rel)).c_str(), nullptr)) << rel;
  }
  void Write(const std::string& rel, const std::string& content, bool read_only = false) {
    {
      std::ofstream out(std::filesystem::path(Widen(At(rel))), std::ios::binary);
      out << content;
      ASSERT_TRUE(out) << rel;
    }
    if (read_only) {
      ASSERT_TRUE(SetFileAttributesW(Widen(At(rel)).c_str(), FILE_ATTRIBUTE_READONLY)) << rel;
    }
  }
  std::string Read(const std::string& rel) const {
    std::ifstream in(std::filesystem::path(Widen(At(rel))), std::ios::binary);
    if (!in) return "<missing>";
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool IsReadOnly(const std::string& rel) const {
    const DWORD attributes = GetFileAttributesW(Widen(At(rel)).c_str());
    EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << rel;
    return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  }
  bool IsDirectory(const std::string& rel) const {
    const DWORD attributes = GetFileAttributesW(Widen(At(rel)).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  }
  // The names in the directory rel ("" for the scratch directory), as UTF-8.
  std::set<std::string> Names(const std::string& rel = "") const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(Widen(rel.empty() ? dir_ : At(rel))))) {
      names.insert(Narrow(entry.path().filename().wstring()));
    }
    return names;
  }

  testkit::TempDir scratch_{"orvo-fs"};  // its path holds no link
  const std::string dir_ = scratch_.path();
};

// The scratch directory as a ContainedDir, opened for each call as the deployment does.
class ContainedScratch : public FsScratch {
 protected:
  Result<void> Replace(const std::string& rel, std::string_view content,
                       const ReplaceModes& modes = {}) {
    auto contained = ContainedDir::Open(dir_);
    if (!contained.ok()) return contained.error();
    return contained->ReplaceFile(rel, content, modes);
  }
  Result<void> MakeDirs(const std::string& rel) {
    auto contained = ContainedDir::Open(dir_);
    if (!contained.ok()) return contained.error();
    return contained->MakeDirs(rel, 0755);
  }
};

using ContainedDirTest = ContainedScratch;

TEST_F(ContainedDirTest, MakesNestedDirectoriesAndWritesAFileThereWithEitherSeparator) {
  ASSERT_EQ(Message(MakeDirs("a/b\\c")), "");
  EXPECT_TRUE(MakeDirs("a\\b").ok());  // existing directories are no error
  EXPECT_TRUE(MakeDirs(".").ok());
  for (const char* made : {"a", "a\\b", "a\\b\\c"}) EXPECT_TRUE(IsDirectory(made)) << made;

  ASSERT_TRUE(Replace("a\\b/c/tool.cmd", "@echo on\r\n").ok());
  EXPECT_EQ(Read("a\\b\\c\\tool.cmd"), "@echo on\r\n");
  ASSERT_TRUE(Replace("a/b/c/tool.cmd", "").ok());  // empty content replaces too
  EXPECT_EQ(Read("a\\b\\c\\tool.cmd"), "");
  EXPECT_EQ(Names("a\\b\\c"), std::set<std::string>{"tool.cmd"});
  EXPECT_EQ(Names(), std::set<std::string>{"a"});
}

TEST_F(ContainedDirTest, NamesBeyondAsciiAreWrittenAsTheirUtf8Says) {
  const std::string dir =
      "donn\xc3\xa9"
      "es";                                                       // données
  const std::string sub = "\xe6\x97\xa5\xe6\x9c\xac";             // 日本
  const std::string file = "\xc3\xa9t\xc3\xa9 \xf0\x9f\x93\x84";  // été 📄 (beyond the BMP)
  ASSERT_EQ(Message(MakeDirs(dir + "/" + sub)), "");
  ASSERT_TRUE(Replace(dir + "/" + sub + "/" + file, "x").ok());
  EXPECT_EQ(Names(), std::set<std::string>{dir});
  EXPECT_EQ(Names(dir + "\\" + sub), std::set<std::string>{file});
  EXPECT_EQ(Read(dir + "\\" + sub + "\\" + file), "x");
}

TEST_F(ContainedDirTest, AReaderHoldingTheOldFileKeepsItAndANewOpenSeesTheNewOne) {
  Write("script.cmd", "old content");
  OwnedHandle reader(CreateFileW(Widen(At("script.cmd")).c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(reader.valid());

  auto replaced = Replace("script.cmd", "new");
  if (!replaced.ok() && UnderWine()) {
    // Wine 8 has no rename with POSIX semantics, and its classic rename refuses to replace a
    // file that is open, as Windows' own does. The failure must still leave all as it was.
    EXPECT_EQ(replaced.error().message,
              WindowsError("rename", At("script.cmd"), ERROR_ACCESS_DENIED).message);
    EXPECT_EQ(Read("script.cmd"), "old content");
    EXPECT_EQ(Names(), std::set<std::string>{"script.cmd"});
    GTEST_SKIP() << "this system cannot replace a file that is held open";
  }
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  EXPECT_EQ(Read("script.cmd"), "new");
  char buffer[64];
  DWORD count = 0;
  ASSERT_TRUE(::ReadFile(reader.get(), buffer, sizeof buffer, &count, nullptr));
  EXPECT_EQ(std::string(buffer, count), "old content");
  reader.Reset();
  EXPECT_EQ(Names(), std::set<std::string>{"script.cmd"});
}

// Windows keeps only the read-only attribute: a mode without the owner's write bit sets it.
TEST_F(ContainedDirTest, ModesMapToTheReadOnlyAttribute) {
  struct Case {
    const char* name;
    bool existing_read_only;  // for a file there already
    bool existing;
    ReplaceModes modes;
    bool want_read_only;
  };
  const Case cases[] = {
      {"new-default", false, false, {}, false},
      {"new-0444", false, false, {.new_file = 0444, .forced = {}}, true},
      {"new-forced-0555", false, false, {.forced = 0555}, true},
      {"new-forced-0755", false, false, {.forced = 0755}, false},
      {"ro-kept", true, true, {}, true},
      {"ro-new-mode-ignored", true, true, {.new_file = 0644, .forced = {}}, true},
      {"ro-forced-0755", true, true, {.forced = 0755}, false},
      {"ro-forced-0444", true, true, {.forced = 0444}, true},
      {"rw-kept", false, true, {.new_file = 0444, .forced = {}}, false},
      {"rw-forced-0555", false, true, {.forced = 0555}, true},
  };
  for (const Case& c : cases) {
    if (c.existing) Write(c.name, "old", c.existing_read_only);
    auto replaced = Replace(c.name, "new", c.modes);
    ASSERT_TRUE(replaced.ok()) << c.name << ": " << replaced.error().message;
    EXPECT_EQ(Read(c.name), "new") << c.name;
    EXPECT_EQ(IsReadOnly(c.name), c.want_read_only) << c.name;
  }
  // A read-only file is replaced again, and nothing else was left.
  ASSERT_TRUE(Replace("ro-kept", "newer").ok());
  EXPECT_EQ(Read("ro-kept"), "newer");
  EXPECT_EQ(Names().size(), std::size(cases));
}

TEST_F(ContainedDirTest, FailuresNameThePathAndLeaveNoTemporaryFile) {
  MakeDir("dir");
  Write("dir\\keep", "k");
  Write("plain", "p");
  struct Case {
    const char* rel;
    std::string error;
  };
  const Case cases[] = {
      {"dir", "open " + At("dir") + ": is a directory"},
      {".", "open " + dir_ + ": is a directory"},
      {"absent/f", WindowsError("open", At("absent\\f"), ERROR_FILE_NOT_FOUND).message},
      {"plain/f", "open " + At("plain\\f") + ": not a directory"},
  };
  for (const Case& c : cases) {
    auto replaced = Replace(c.rel, "x");
    ASSERT_FALSE(replaced.ok()) << c.rel;
    EXPECT_EQ(replaced.error().message, c.error) << c.rel;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"dir", "plain"}));
  EXPECT_EQ(Names("dir"), std::set<std::string>{"keep"});
  EXPECT_EQ(Read("plain"), "p");
}

// A target held open without FILE_SHARE_DELETE cannot be replaced: the rename fails after the
// temporary file was written, and the temporary file goes again.
TEST_F(ContainedDirTest, AFailedRenameLeavesTheOldFileAndNoTemporaryFile) {
  Write("locked", "old", true);
  {
    OwnedHandle holder(CreateFileW(Widen(At("locked")).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                   nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(holder.valid());
    auto replaced = Replace("locked", "new");
    ASSERT_FALSE(replaced.ok());
    EXPECT_TRUE(replaced.error().message.starts_with("rename " + At("locked") + ": "))
        << replaced.error().message;
    EXPECT_EQ(Names(), std::set<std::string>{"locked"});
  }
  EXPECT_EQ(Read("locked"), "old");
  EXPECT_TRUE(IsReadOnly("locked"));  // the attribute taken off for the rename is back
}

TEST_F(ContainedDirTest, MakeDirsOverAFileFailsAsGoMkdirAll) {
  Write("plain", "p");
  for (const char* rel : {"plain", "plain/x/y", "plain\\x"}) {
    auto made = MakeDirs(rel);
    ASSERT_FALSE(made.ok()) << rel;
    EXPECT_EQ(made.error().message, "mkdir " + At("plain") + ": not a directory") << rel;
  }
  EXPECT_EQ(Names(), std::set<std::string>{"plain"});
}

// Error texts name the root as given, but the lookups compare paths as the file system stores
// their names: a root given in other capitals is still the root.
TEST_F(ContainedDirTest, ARootInOtherCapitalsContainsItsOwnFiles) {
  std::string shouting = dir_;
  for (char& c : shouting) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(shouting, dir_);
  auto as_stored = EvalSymlinks(shouting);
  ASSERT_TRUE(as_stored.ok()) << as_stored.error().message;
  EXPECT_EQ(*as_stored, *EvalSymlinks(dir_));

  auto contained = ContainedDir::Open(shouting);
  ASSERT_TRUE(contained.ok()) << contained.error().message;
  ASSERT_EQ(Message(contained->MakeDirs("sub", 0755)), "");
  auto replaced = contained->ReplaceFile("sub/f", "x", {});
  ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  EXPECT_EQ(Read("sub\\f"), "x");
}

TEST_F(ContainedDirTest, OpeningARootThatIsNoDirectoryFails) {
  Write("file", "f");
  auto file = ContainedDir::Open(At("file"));
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.error().message, WindowsError("open", At("file"), ERROR_DIRECTORY).message);
  auto missing = ContainedDir::Open(At("missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            WindowsError("open", At("missing"), ERROR_FILE_NOT_FOUND).message);
}

TEST_F(FsScratch, EvalSymlinksAndIsSymlinkOnPlainPaths) {
  MakeDir("d");
  Write("d\\f", "x");
  auto resolved = EvalSymlinks(dir_ + "/d/./x/../f");
  // "x" is looked at before ".." undoes it, as Go does: it must exist.
  ASSERT_FALSE(resolved.ok());
  EXPECT_EQ(resolved.error().message,
            WindowsError("lstat", At("d\\x"), ERROR_FILE_NOT_FOUND).message);
  resolved = EvalSymlinks(dir_ + "/d/./f");
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  EXPECT_EQ(*resolved, At("d\\f"));
  auto through_file = EvalSymlinks(At("d\\f\\g"));
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(through_file.error().message, "not a directory");
  EXPECT_FALSE(IsSymlink(At("d")));
  EXPECT_FALSE(IsSymlink(At("d\\f")));
  EXPECT_FALSE(IsSymlink(At("missing")));
}

// A root "root" in the scratch directory with "outside" beside it holding a file.
class ContainmentTest : public FsScratch {
 protected:
  void SetUp() override {
    MakeDir("root");
    MakeDir("outside");
    Write("outside\\victim", "precious");
  }
  void TearDown() override {
    EXPECT_EQ(Names("outside"), std::set<std::string>{"victim"});
    EXPECT_EQ(Read("outside\\victim"), "precious");
    FsScratch::TearDown();
  }
  const std::string root_ = At("root");
};

TEST_F(ContainmentTest, PathsThatClimbOutOfTheRootAreRefused) {
  auto contained = ContainedDir::Open(root_);
  ASSERT_TRUE(contained.ok()) << contained.error().message;
  const std::string outside = ": resolves outside " + root_;
  struct Case {
    const char* rel;
    std::string error;
  };
  const Case replace_cases[] = {
      {"..\\outside\\victim", "open " + At("outside\\victim") + outside},
      {"../outside/new", "open " + At("outside\\new") + outside},
      {"a/../../outside/victim", "open " + At("outside\\victim") + outside},
      {"..", "open " + dir_ + outside},
  };
  for (const Case& c : replace_cases) {
    auto replaced = contained->ReplaceFile(c.rel, "overwritten", {});
    ASSERT_FALSE(replaced.ok()) << c.rel;
    EXPECT_EQ(replaced.error().message, c.error) << c.rel;
  }
  const Case make_cases[] = {
      {"..\\outside\\new", "mkdir " + dir_ + outside},
      {"../new", "mkdir " + dir_ + outside},
  };
  for (const Case& c : make_cases) {
    auto made = contained->MakeDirs(c.rel, 0755);
    ASSERT_FALSE(made.ok()) << c.rel;
    EXPECT_EQ(made.error().message, c.error) << c.rel;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"root", "outside"}));
  EXPECT_EQ(Names("root"), std::set<std::string>{});
}

// The changes go through the handle of the root opened once: a directory put in the root's
// place afterwards gets none of them.
TEST_F(ContainmentTest, TheRootIsHeldOpenSoADirectorySwappedInItsPlaceGetsNothing) {
  MakeDir("root\\sub");
  auto contained = ContainedDir::Open(root_);
  ASSERT_TRUE(contained.ok()) << contained.error().message;
  ASSERT_TRUE(MoveFileW(Widen(root_).c_str(), Widen(At("moved")).c_str()))
      << WindowsErrorText(GetLastError());
  MakeDir("root");
  MakeDir("root\\sub");
  const std::string replaced = Message(contained->ReplaceFile("sub/f", "through the handle", {}));
  EXPECT_EQ(Names("root\\sub"), std::set<std::string>{});
  if (UnderWine()) {
    // Wine 8 goes by the path a handle was opened with where Windows goes by the handle: it
    // fails the rename relative to a directory moved while open ("invalid handle"), cannot
    // delete the temporary file there by its handle, and its SetSecurityInfo crashes on such a
    // directory. Only the containment can be shown here.
    if (!replaced.empty()) {
      EXPECT_TRUE(replaced.starts_with("rename " + At("root\\sub\\f") + ": ")) << replaced;
      EXPECT_EQ(Names("moved\\sub").count("f"), 0u);
    }
    return;
  }
  ASSERT_EQ(replaced, "");
  EXPECT_EQ(Read("moved\\sub\\f"), "through the handle");
  ASSERT_EQ(Message(contained->MakeDirs("new", 0755)), "");
  EXPECT_TRUE(IsDirectory("moved\\new"));
  EXPECT_EQ(Names("root"), std::set<std::string>{"sub"});
}

// Links: Wine makes neither symbolic links nor junctions, so these run on Windows only.
TEST_F(ContainmentTest, LinksInsideAreFollowedAndLinksOutsideAreRefused) {
  std::string why;
  MakeDir("root\\real");
  Write("root\\real\\f", "old");
  if (!testkit::MakeSymbolicLink(At("root\\file-link"), "real\\f", false, &why)) {
    GTEST_SKIP() << "this system makes no symbolic links: " << why;
  }
  ASSERT_TRUE(testkit::MakeJunction(At("root\\dir-junction"), At("root\\real"), &why)) << why;
  ASSERT_TRUE(testkit::MakeJunction(At("root\\out"), At("outside"), &why)) << why;
  ASSERT_TRUE(
      testkit::MakeSymbolicLink(At("root\\victim-link"), At("outside\\victim"), false, &why))
      << why;
  EXPECT_TRUE(IsSymlink(At("root\\file-link")));
  EXPECT_TRUE(IsSymlink(At("root\\dir-junction")));
  EXPECT_FALSE(IsSymlink(At("root\\real")));
  auto through = EvalSymlinks(At("root\\dir-junction\\f"));
  ASSERT_TRUE(through.ok()) << through.error().message;
  EXPECT_EQ(*through, At("root\\real\\f"));

  auto contained = ContainedDir::Open(root_);
  ASSERT_TRUE(contained.ok()) << contained.error().message;
  ASSERT_TRUE(contained->ReplaceFile("file-link", "new", {}).ok());
  EXPECT_EQ(Read("root\\real\\f"), "new");
  EXPECT_TRUE(IsSymlink(At("root\\file-link")));
  ASSERT_TRUE(contained->MakeDirs("dir-junction\\sub", 0755).ok());
  ASSERT_TRUE(contained->ReplaceFile("dir-junction\\sub\\g", "g", {}).ok());
  EXPECT_EQ(Read("root\\real\\sub\\g"), "g");

  const std::string outside = ": resolves outside " + root_;
  auto made = contained->MakeDirs("out\\new", 0755);
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message, "mkdir " + At("root\\out") + outside);
  for (const char* rel : {"out\\victim", "victim-link"}) {
    auto replaced = contained->ReplaceFile(rel, "overwritten", {});
    ASSERT_FALSE(replaced.ok()) << rel;
    EXPECT_EQ(replaced.error().message, "open " + At(std::string("root\\") + rel) + outside);
  }
}

}  // namespace
}  // namespace orvo::platform
