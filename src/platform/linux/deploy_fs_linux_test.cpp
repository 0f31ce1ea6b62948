/*
 * Exercises the file system side of a deployment on real directories: link resolution, replacing a
 * file, making directories, and opening names below a directory descriptor. The fixtures stack on
 * one that owns a scratch directory and the process-wide umask and working directory, so they set
 * the base up first and tear it down last. Most failure tests compare the whole error text and
 * then list directory names, which exposes a stray temporary file or a half-made directory.
 * Conditions that apply to a whole process, such as a file size limit, a deadly signal or dropped
 * privileges, are set up in a child process that reports back a string. The last fixture runs the
 * same tests against two interchangeable open functions and compares errno values.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/deploy_fs.h"
#include "platform/linux/open_beneath_linux.h"
#include "platform/paths.h"
#include "testing/forked_child.h"
#include "testing/temp_dir.h"

namespace orvo::platform {
namespace {

// A scratch directory, a umask of 022 and the working directory inside the scratch directory
// for the length of one test.
class FsScratch : public testing::Test {
 protected:
  // The old working directory is kept as an open descriptor, so that fchdir can return to it
  // without looking up a path. The move into the scratch directory is what lets a test pass
  // relative paths such as "test/link1".
  void SetUp() override {
    saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved_cwd_, 0);
    saved_umask_ = umask(022);
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  // Runs before the members are destroyed, so the process has left the scratch directory by the
  // time scratch_ goes away. The umask is put back last and undoes the changes that single tests
  // make to it.
  void TearDown() override {
    EXPECT_EQ(fchdir(saved_cwd_), 0);
    close(saved_cwd_);
    umask(saved_umask_);
  }

  // Joins the texts without cleaning them. Expected error messages are built with it and compared
  // byte for byte, so a rel of "" would leave a trailing slash.
  std::string At(const std::string& rel) const { return dir_ + "/" + rel; }

  // Makes one level only, so parents must be made first. A failed ASSERT in a helper returns from
  // the helper alone: the test is marked as failed but runs on.
  void MakeDir(const std::string& rel) { ASSERT_EQ(mkdir(At(rel).c_str(), 0755), 0) << rel; }
  // The target is stored as plain text and is not checked, which is how dangling links and loops
  // can be made. A relative target counts from the directory holding the link, not from the
  // working directory.
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), At(rel).c_str()), 0) << rel;
  }
  // The mode is set by chmod because the umask does not touch it there, and after the write
  // because writing can clear a set-user-ID bit. A mode of 04750 therefore arrives whole.
  void Write(const std::string& rel, const std::string& content, mode_t mode = 0644) {
    const int fd = open(At(rel).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << rel;
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    close(fd);
    ASSERT_EQ(chmod(At(rel).c_str(), mode), 0);
  }
  std::string Read(const std::string& rel) const {
    std::string content;
    const int fd = open(At(rel).c_str(), O_RDONLY | O_CLOEXEC);
    // A marker instead of "" keeps a file that cannot be opened apart from an empty one in a
    // failed comparison.
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, n);
    close(fd);
    return content;
  }
  // Describes a link itself, not what it leads to. On failure the test is marked as failed and a
  // zeroed struct comes back. st_mode also carries the file type, so callers mask it with 07777
  // before comparing permissions.
  struct stat Lstat(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(lstat(At(rel).c_str(), &st), 0) << rel;
    return st;
  }
  // The names in the directory rel ("" for the scratch directory).
  std::set<std::string> Names(const std::string& rel = "") const {
    std::set<std::string> names;
    // The iterator leaves out "." and ".." but does list other names that start with a dot, so a
    // leftover temporary file shows up. The set makes the comparison independent of directory
    // order.
    for (const auto& entry : std::filesystem::directory_iterator(rel.empty() ? dir_ : At(rel))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testkit::TempDir scratch_{"orvo-fs"};  // its path holds no link
  // Initialised from scratch_, so it must stay declared after it.
  const std::string dir_ = scratch_.path();

 private:
  int saved_cwd_ = -1;
  mode_t saved_umask_ = 022;
};

using IsSymlinkTest = FsScratch;

// The answer depends on the last component alone, so a dangling link counts as a link. A path that
// is missing or cannot be examined gives false rather than an error.
TEST_F(IsSymlinkTest, LooksAtTheLastComponentItself) {
  Write("file", "x");
  MakeDir("dir");
  Link("file", "link");
  Link("missing", "dangling");
  Link("dir", "dirlink");
  EXPECT_TRUE(IsSymlink(At("link")));
  EXPECT_TRUE(IsSymlink(At("dangling")));
  EXPECT_TRUE(IsSymlink(At("dirlink")));
  EXPECT_FALSE(IsSymlink(At("file")));
  EXPECT_FALSE(IsSymlink(At("dir")));
  EXPECT_FALSE(IsSymlink(At("missing")));
  EXPECT_FALSE(IsSymlink(At("file/below")));     // cannot be looked at: not a link
  EXPECT_FALSE(IsSymlink(At("dirlink/other")));  // links before the last one are followed
}

using EvalSymlinksTest = FsScratch;

// The tree and the cases of Go's own tests of filepath.EvalSymlinks.
TEST_F(EvalSymlinksTest, ResolvesAsGoFilepathEvalSymlinks) {
  MakeDir("test");
  MakeDir("test/dir");
  // Counted from test/dir, this leads back to the scratch directory itself, so paths through it
  // come out as ".".
  Link("../../", "test/dir/link3");
  Link("../test", "test/link1");
  Link("dir", "test/link2");
  Link("/", "test/linkabs");
  Link("../test2", "test/link4");
  Link("test/dir", "test2");
  MakeDir("src");
  MakeDir("src/pool");
  MakeDir("src/pool/test");
  MakeDir("src/versions");
  Link("../../version", "src/versions/current");
  MakeDir("src/versions/v1");
  MakeDir("src/versions/v1/modules");
  Link("../../../pool/test", "src/versions/v1/modules/test");
  Link("src/versions/v1", "version");

  struct Case {
    const char* path;
    const char* want;
  };
  // Two traces: in "test/link2/link3/test", link2 gives test/dir, link3 climbs to the scratch
  // directory and the last step gives "test". In "src/versions/current/modules/test", current
  // leads to version, which leads to src/versions/v1, and the link under modules climbs three
  // levels to src/pool/test.
  const Case cases[] = {
      {"test", "test"},
      {"test/dir", "test/dir"},
      {"test/dir/../..", "."},
      {"test/link1", "test"},
      {"test/link2", "test/dir"},
      {"test/link1/dir", "test/dir"},
      {"test/link2/..", "test"},  // ".." steps back from where the link leads
      {"test/dir/link3", "."},
      {"test/link2/link3/test", "test"},
      {"test/linkabs", "/"},
      {"test/link4/..", "test"},
      {"src/versions/current/modules/test", "src/pool/test"},
  };
  for (const Case& c : cases) {
    // A relative path must give a relative result, counted from the working directory that the
    // fixture has set.
    auto relative = EvalSymlinks(c.path);
    ASSERT_TRUE(relative.ok()) << c.path << ": " << relative.error().message;
    EXPECT_EQ(*relative, c.want) << c.path;

    // CleanPath folds the "." cases, so dir_ + "/." becomes dir_. "/" stays as it is because that
    // link leaves the scratch directory. Prefixing dir_ is right only as long as the path of dir_
    // holds no link itself.
    const std::string want_absolute =
        std::string(c.want) == "/" ? "/" : CleanPath(dir_ + "/" + c.want);
    auto absolute = EvalSymlinks(At(c.path));
    ASSERT_TRUE(absolute.ok()) << c.path << ": " << absolute.error().message;
    EXPECT_EQ(*absolute, want_absolute) << c.path;
  }
}

TEST_F(EvalSymlinksTest, FailsWithGoTexts) {
  Write("file", "x");
  Link("missing/deeper", "dangling");
  // Two kinds of loop: a and b lead to each other, and self leads to itself. Neither ever reaches
  // a real file, so resolution has to give up by itself.
  Link("b", "a");
  Link("a", "b");
  Link("self", "self");

  // The error names the first component that is missing, "nothing", and not the full path that was
  // asked for.
  auto missing = EvalSymlinks(At("nothing/x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "lstat " + At("nothing") + ": no such file or directory");

  // The failure names the path as far as it was resolved.
  auto dangling = EvalSymlinks(At("dangling"));
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().message, "lstat " + At("missing") + ": no such file or directory");

  // Unlike the lstat failures, this message carries no path.
  auto through_file = EvalSymlinks(At("file/x"));
  ASSERT_FALSE(through_file.ok());
  EXPECT_EQ(through_file.error().message, "not a directory");

  for (const char* loop : {"a", "self"}) {
    auto looped = EvalSymlinks(At(loop));
    ASSERT_FALSE(looped.ok()) << loop;
    EXPECT_EQ(looped.error().message, "EvalSymlinks: too many links") << loop;
  }
}

TEST_F(EvalSymlinksTest, FollowsALongTargetText) {
  // Four names of 200 characters and three slashes make 803 bytes below the scratch directory,
  // while each single name stays under the usual Linux limit of 255 bytes.
  const std::string long_name(200, 'n');
  MakeDir(long_name);
  std::string deep = long_name;
  for (int i = 0; i < 3; ++i) {
    deep += "/" + long_name;
    MakeDir(deep);
  }
  Link(At(deep), "long");  // more than 256 bytes of target text
  auto resolved = EvalSymlinks(At("long"));
  ASSERT_TRUE(resolved.ok()) << resolved.error().message;
  EXPECT_EQ(*resolved, At(deep));
}

// The scratch directory as a ContainedDir, and the calls of the tests through it.
class ContainedScratch : public FsScratch {
 protected:
  // Opens the root anew for each call, and a failure to open it comes back as the result of the
  // call. The tests that need one root held across several calls open it themselves.
  Result<void> Replace(const std::string& rel, std::string_view content,
                       const ReplaceModes& modes) {
    auto contained = ContainedDir::Open(dir_);
    if (!contained.ok()) return contained.error();
    return contained->ReplaceFile(rel, content, modes);
  }
  Result<void> MakeDirs(const std::string& rel, unsigned mode = 0755) {
    auto contained = ContainedDir::Open(dir_);
    if (!contained.ok()) return contained.error();
    return contained->MakeDirs(rel, mode);
  }
};

using ReplaceFileTest = ContainedScratch;

TEST_F(ReplaceFileTest, NewFileGetsTheModeLessTheUmaskAndNoTemporaryFileStays) {
  ASSERT_TRUE(Replace("new", "content", {}).ok());
  EXPECT_EQ(Read("new"), "content");
  EXPECT_EQ(Lstat("new").st_mode & 07777, 0644u);

  // The new umask takes all group and other bits away: 0644 without 077 is 0600.
  umask(077);
  ASSERT_TRUE(Replace("private", "p", {.new_file = 0644, .forced = {}}).ok());
  EXPECT_EQ(Lstat("private").st_mode & 07777, 0600u);

  // A forced mode is set as given, whatever the umask.
  ASSERT_TRUE(Replace("tool", "t", {.forced = 0755}).ok());
  EXPECT_EQ(Lstat("tool").st_mode & 07777, 0755u);

  // The exact set also proves that no temporary file stayed behind after the three replacements.
  EXPECT_EQ(Names(), (std::set<std::string>{"new", "private", "tool"}));
}

TEST_F(ReplaceFileTest, ReplacedFileKeepsItsModeAndAnOpenReaderKeepsTheOldContent) {
  MakeDir("d");
  // The set-user-ID bit is part of the mode to be kept, so a copy of just the nine permission bits
  // would fail here.
  Write("d/script", "old content", 04750);
  const ino_t old_inode = Lstat("d/script").st_ino;
  // Opened before the replacement, the descriptor stays on the old file. It also keeps the old
  // inode number in use, so the new file cannot be given the same one and the inode comparison
  // below is reliable.
  const int reader = open(At("d/script").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  // The new_file mode is for names that do not exist yet; here the 04750 of the old file wins over
  // 0644.
  ASSERT_TRUE(Replace("d/script", "new", {.new_file = 0644, .forced = {}}).ok());
  EXPECT_EQ(Read("d/script"), "new");
  EXPECT_EQ(Lstat("d/script").st_mode & 07777, 04750u);
  EXPECT_NE(Lstat("d/script").st_ino, old_inode);  // a new file took the name

  char buffer[64];
  const ssize_t n = pread(reader, buffer, sizeof buffer, 0);
  close(reader);
  // pread returns -1 on failure, which would turn into a huge length; taking 0 instead gives an
  // empty string and a plain mismatch.
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "old content");
  EXPECT_EQ(Names("d"), (std::set<std::string>{"script"}));
}

TEST_F(ReplaceFileTest, ForcedModeOverridesTheOldOne) {
  Write("f", "old", 0600);
  ASSERT_TRUE(Replace("f", "new", {.forced = 0755}).ok());
  EXPECT_EQ(Lstat("f").st_mode & 07777, 0755u);
}

TEST_F(ReplaceFileTest, ReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can give a file away";
  Write("owned", "old", 0640);
  ASSERT_EQ(chown(At("owned").c_str(), testkit::kNobodyId, testkit::kNobodyId), 0);
  // Forcing a mode changes the permissions but must not reset the owner and group to those of the
  // running process.
  ASSERT_TRUE(Replace("owned", "new", {.forced = 0755}).ok());
  const struct stat st = Lstat("owned");
  EXPECT_EQ(st.st_uid, testkit::kNobodyId);
  EXPECT_EQ(st.st_gid, testkit::kNobodyId);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Read("owned"), "new");
}

TEST_F(ReplaceFileTest, LinksInsideAreFollowedAndStayLinks) {
  MakeDir("real");
  Write("real/f", "old", 0600);
  Link("real/f", "link");     // relative
  Link(At("link"), "link2");  // a chain through an absolute link
  Link(At("real"), "dirlink");
  // link2 leads to link, which leads to real/f. The file at the end of the chain is replaced and
  // its mode of 0600 kept, while both links must survive as links.
  ASSERT_TRUE(Replace("link2", "new", {}).ok());
  EXPECT_EQ(Read("real/f"), "new");
  EXPECT_EQ(Lstat("real/f").st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISLNK(Lstat("link").st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat("link2").st_mode));

  ASSERT_TRUE(Replace("dirlink/g", "through a directory link", {}).ok());
  EXPECT_EQ(Read("real/g"), "through a directory link");
  // Both directories are listed, since a temporary file could stay beside the links as well as
  // beside their target.
  EXPECT_EQ(Names(), (std::set<std::string>{"real", "link", "link2", "dirlink"}));
  EXPECT_EQ(Names("real"), (std::set<std::string>{"f", "g"}));
}

TEST_F(ReplaceFileTest, FailuresNameThePathAndLeaveNothingBehind) {
  MakeDir("dir");
  Write("dir/keep", "k");
  Write("plain", "p");
  Link("missing/file", "dangling");
  Link(At("dir"), "dirlink");

  struct Case {
    const char* rel;
    std::string error;
  };
  // The message names the path as the caller gave it, joined to the root, with "." cleaned to the
  // root itself. The dangling link differs: there the text of the link resolution comes through,
  // naming the missing target.
  const Case cases[] = {
      {"dir", "open " + At("dir") + ": is a directory"},
      {"dirlink", "open " + At("dirlink") + ": is a directory"},
      {".", "open " + dir_ + ": is a directory"},
      {"absent/f", "open " + At("absent/f") + ": no such file or directory"},
      {"plain/f", "open " + At("plain/f") + ": not a directory"},
      {"dangling", "lstat " + At("missing") + ": no such file or directory"},
  };
  for (const Case& c : cases) {
    auto replaced = Replace(c.rel, "x", {});
    ASSERT_FALSE(replaced.ok()) << c.rel;
    EXPECT_EQ(replaced.error().message, c.error) << c.rel;
  }
  // Also shows that a failed call does not make the missing parents "absent" or "missing" on its
  // way.
  EXPECT_EQ(Names(), (std::set<std::string>{"dir", "plain", "dangling", "dirlink"}));
  EXPECT_EQ(Names("dir"), (std::set<std::string>{"keep"}));
  EXPECT_EQ(Read("dir/keep"), "k");
  EXPECT_EQ(Read("plain"), "p");
}

// Runs Replace in a child whose file size limit stops the write part way: the write fails and
// the child reports the error text ("" on success), or, with die_at_size_limit, the child is
// killed in the middle of writing, as by a crash.
testkit::ChildResult ReplaceWithSizeLimit(const std::string& root, const std::string& rel,
                                          const std::string& content, std::uint64_t limit,
                                          bool die_at_size_limit) {
  // The size limit belongs to a whole process, so setting it here would hit the test runner too.
  // The child's memory is separate as well, which is why the error text travels back as the
  // returned string.
  return testkit::RunInChild({.max_file_size = limit, .die_at_size_limit = die_at_size_limit},
                             [&]() -> std::string {
                               auto contained = ContainedDir::Open(root);
                               if (!contained.ok()) return contained.error().message;
                               auto replaced = contained->ReplaceFile(rel, content, {});
                               return replaced.ok() ? "" : replaced.error().message;
                             });
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string old_content = "the good old content\n";
  Write("script", old_content, 0750);
  // 64 KiB against a limit of 4096 bytes: the first 4096 fit and the write beyond them fails with
  // EFBIG, whose text is "file too large".
  const testkit::ChildResult child =
      ReplaceWithSizeLimit(dir_, "script", std::string(64 * 1024, 'n'), 4096, false);
  ASSERT_EQ(child.outcome, testkit::ChildResult::Outcome::kRan) << child.death;
  // The message names the file the caller asked for, not the temporary file that was being
  // written.
  EXPECT_EQ(child.report, "write " + At("script") + ": file too large");
  EXPECT_EQ(Read("script"), old_content);
  EXPECT_EQ(Lstat("script").st_mode & 07777, 0750u);
  EXPECT_EQ(Names(), (std::set<std::string>{"script"}));
}

TEST_F(ReplaceFileTest, AWriterKilledMidwayLeavesTheOldFileAndATemporaryFileNoScanLists) {
  const std::string old_content = "the good old content\n";
  Write("tool.sh", old_content, 0750);
  const testkit::ChildResult child =
      ReplaceWithSizeLimit(dir_, "tool.sh", std::string(64 * 1024, 'n'), 4096, true);
  // SIGXFSZ is what the kernel sends to a process that writes past its file size limit. Checking
  // for it proves that the child died in the write and not from something else.
  ASSERT_EQ(child.signal, SIGXFSZ) << child.death;
  EXPECT_EQ(Read("tool.sh"), old_content);

  // What a crash leaves: ".orvo-tmp-" and twelve letters or digits, no execute bit, and no
  // script extension (its only "." is the first character, so the whole name is the
  // extension).
  std::set<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  names.erase("tool.sh");
  const std::string leftover = *names.begin();
  // Ten characters of prefix and twelve random-looking ones make 22.
  ASSERT_EQ(leftover.size(), 22u) << leftover;
  EXPECT_EQ(leftover.substr(0, 10), ".orvo-tmp-");
  EXPECT_EQ(leftover.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 10),
            std::string::npos)
      << leftover;
  // The old file has mode 0750, so the execute bits must not be on the temporary file while its
  // content is still incomplete.
  EXPECT_EQ(Lstat(leftover).st_mode & 0111, 0u);
  // The size equals the limit, which shows that the writer was stopped with part of the content on
  // disk.
  EXPECT_EQ(Lstat(leftover).st_size, 4096);
}

using MakeDirsTest = ContainedScratch;

TEST_F(MakeDirsTest, MakesMissingDirectoriesThroughLinksInsideWithTheModeLessTheUmask) {
  MakeDir("real");
  Link("real", "rel-link");
  Link(At("real"), "abs-link");
  // Chosen so that the two modes behave differently: 0755 without 027 is 0750, while 0700 has no
  // bits to lose and stays 0700.
  umask(027);
  ASSERT_TRUE(MakeDirs("a/b/c").ok());
  ASSERT_TRUE(MakeDirs("rel-link/d/e").ok());
  ASSERT_TRUE(MakeDirs("abs-link/f", 0700).ok());
  ASSERT_TRUE(MakeDirs(".").ok());
  ASSERT_TRUE(MakeDirs("a/b").ok());  // existing directories are no error
  for (const char* made : {"a", "a/b", "a/b/c", "real/d", "real/d/e"}) {
    EXPECT_TRUE(S_ISDIR(Lstat(made).st_mode)) << made;
    EXPECT_EQ(Lstat(made).st_mode & 07777, 0750u) << made;
  }
  EXPECT_EQ(Lstat("real/f").st_mode & 07777, 0700u);
  EXPECT_EQ(Names(), (std::set<std::string>{"a", "real", "rel-link", "abs-link"}));
}

TEST_F(MakeDirsTest, FailsAsGoMkdirAllNamingThePathThatFailed) {
  Write("plain", "p");
  Link("plain", "file-link");
  Link("missing", "dangling");

  struct Case {
    const char* rel;
    std::string error;
  };
  // The failing component is named, not the full path: "plain/x/y" fails at plain. A link to a
  // file is reported as not a directory, but a dangling link as "file exists", because mkdir finds
  // the name taken by the link.
  const Case cases[] = {
      {"plain", "mkdir " + At("plain") + ": not a directory"},
      {"plain/x/y", "mkdir " + At("plain") + ": not a directory"},
      {"file-link/x", "mkdir " + At("file-link") + ": not a directory"},
      {"dangling/x", "mkdir " + At("dangling") + ": file exists"},
  };
  for (const Case& c : cases) {
    auto made = MakeDirs(c.rel);
    ASSERT_FALSE(made.ok()) << c.rel;
    EXPECT_EQ(made.error().message, c.error) << c.rel;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"plain", "file-link", "dangling"}));
}

TEST_F(MakeDirsTest, ADirectoryThatMayNotBeWrittenNamesTheFirstOneThatCouldNotBeMade) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);  // the unprivileged child must reach it
  MakeDir("locked");
  // Mode 0555 lets a user enter and list the directory but not create in it. A privileged process
  // would ignore that, so the attempt is made in an unprivileged child.
  ASSERT_EQ(chmod(At("locked").c_str(), 0555), 0);
  const testkit::ChildResult child =
      testkit::RunInChild({.unprivileged = true, .must_reach = dir_}, [this] {
        auto made = MakeDirs("locked/x/y");
        return made.ok() ? std::string("made") : made.error().message;
      });
  if (child.outcome == testkit::ChildResult::Outcome::kCannotDrop ||
      child.outcome == testkit::ChildResult::Outcome::kUnreachable) {
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  ASSERT_EQ(child.outcome, testkit::ChildResult::Outcome::kRan) << child.death;
  // The missing x is the first directory to be made, so it is named rather than the y below it.
  EXPECT_EQ(child.report, "mkdir " + At("locked/x") + ": permission denied");
  EXPECT_EQ(Names("locked"), std::set<std::string>{});
}

// A root "root" in the scratch directory, with "outside" beside it holding a file, and links
// below the root that lead there. The lookup refuses those links; one that turns up only
// after the lookup meets an open that follows no link (the race tests provoke that).
class ContainmentTest : public FsScratch {
 protected:
  // The links cover an absolute target, a relative one, a link to a file as the last component,
  // and one a level further down. From root/deep, "../../outside" climbs past the root to the
  // directory beside it.
  void SetUp() override {
    FsScratch::SetUp();
    MakeDir("root");
    MakeDir("outside");
    Write("outside/victim", "precious");
    Link(At("outside"), "root/abs-out");
    Link("../outside", "root/rel-out");
    Link(At("outside/victim"), "root/victim-link");
    MakeDir("root/deep");
    Link("../../outside", "root/deep/up");
  }
  // Checks after each test that nothing was added outside and that the victim still has its
  // content, so a test need only check the results of its own calls.
  void TearDown() override {
    EXPECT_EQ(Names("outside"), std::set<std::string>{"victim"});
    EXPECT_EQ(Read("outside/victim"), "precious");
    FsScratch::TearDown();
  }
};

TEST_F(ContainmentTest, LinksLeadingOutsideAreRefusedForDirectoriesAndFiles) {
  auto contained = ContainedDir::Open(At("root"));
  ASSERT_TRUE(contained.ok()) << contained.error().message;
  const std::string root = At("root");
  const std::string outside = " resolves outside " + root;
  struct Case {
    const char* rel;
    std::string error;
  };
  // MakeDirs names the path up to the link that leads outside, for example root/deep/up.
  // ReplaceFile, in the second table, names the full path that was asked for.
  const Case make_cases[] = {
      {"abs-out/new", "mkdir " + root + "/abs-out:" + outside},
      {"rel-out/new/deeper", "mkdir " + root + "/rel-out:" + outside},
      {"deep/up/new", "mkdir " + root + "/deep/up:" + outside},
  };
  for (const Case& c : make_cases) {
    auto made = contained->MakeDirs(c.rel, 0755);
    ASSERT_FALSE(made.ok()) << c.rel;
    EXPECT_EQ(made.error().message, c.error) << c.rel;
  }
  const Case replace_cases[] = {
      {"abs-out/victim", "open " + root + "/abs-out/victim:" + outside},
      {"rel-out/new", "open " + root + "/rel-out/new:" + outside},
      {"deep/up/victim", "open " + root + "/deep/up/victim:" + outside},
      {"victim-link", "open " + root + "/victim-link:" + outside},
  };
  for (const Case& c : replace_cases) {
    auto replaced = contained->ReplaceFile(c.rel, "overwritten", {});
    ASSERT_FALSE(replaced.ok()) << c.rel;
    EXPECT_EQ(replaced.error().message, c.error) << c.rel;
  }
}

TEST_F(ContainmentTest, TheRootIsHeldOpenSoItsPathLeadingOutsideLaterLetsNothingOut) {
  auto contained = ContainedDir::Open(At("root"));
  ASSERT_TRUE(contained.ok()) << contained.error().message;
  // The root's path now leads to the outside directory. A lookup through it finds the file
  // there and is refused; one that finds nothing creates in the directory held open.
  ASSERT_EQ(rename(At("root").c_str(), At("moved").c_str()), 0);
  ASSERT_EQ(symlink(At("outside").c_str(), At("root").c_str()), 0);
  auto replaced = contained->ReplaceFile("victim", "overwritten", {});
  ASSERT_FALSE(replaced.ok());
  EXPECT_EQ(replaced.error().message,
            "open " + At("root/victim") + ": resolves outside " + At("root"));
  // Nothing called "new" exists in the outside directory, so the lookup has nothing to refuse. The
  // descriptor followed the rename and still stands for the original directory, so the new one
  // appears under "moved".
  ASSERT_TRUE(contained->MakeDirs("new", 0755).ok());
  EXPECT_TRUE(S_ISDIR(Lstat("moved/new").st_mode));
}

// One way of opening below a directory descriptor: openat2, or the walk that stands in for it.
using OpenBelow = BeneathOpen (*)(int, std::string_view, int, unsigned);

// The parameter pairs a label with an open function. Running both through the same tests holds
// them to the same errno values, so a caller need not know which one did the work.
class OpenBeneathTest : public FsScratch,
                        public testing::WithParamInterface<std::pair<const char*, OpenBelow>> {
 protected:
  void SetUp() override {
    FsScratch::SetUp();
    MakeDir("root");
    MakeDir("root/d");
    MakeDir("root/d/e");
    Write("root/d/f", "f");
    MakeDir("outside");
    Link("d", "root/rel-dir");
    Link(At("root/d"), "root/abs-dir");
    Link("f", "root/d/file-link");
    Link(At("outside"), "root/out");
    // O_PATH gives a descriptor that serves as a starting point for lookups but cannot be read.
    root_fd_ = open(At("root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_fd_, 0);
  }
  void TearDown() override {
    close(root_fd_);
    EXPECT_EQ(Names("outside"), std::set<std::string>{});
    FsScratch::TearDown();
  }
  // Sends the call to the function under test, always starting from root_fd_.
  BeneathOpen Open(std::string_view rel, int flags, unsigned mode = 0) const {
    return GetParam().second(root_fd_, rel, flags, mode);
  }

  int root_fd_ = -1;
};

TEST_P(OpenBeneathTest, OpensPlainPathsAndRefusesEveryLinkAndEveryStepAbove) {
  // A named variable because the table below keeps a pointer into its text.
  const std::string absolute = At("root/d");
  struct Case {
    const char* rel;
    int flags;
    int error;  // 0: opens
  };
  // Links give ELOOP even when they lead to a place inside the root, and steps above the root give
  // EXDEV. "d/../../outside" fails at the second "..", and an absolute path is refused even though
  // it names root/d. An O_PATH open that merely does not follow links would return the link
  // itself, so "d/file-link" with O_PATH checks that a link in last place is refused as well.
  const Case cases[] = {
      {"", O_PATH | O_DIRECTORY, 0},
      {".", O_PATH | O_DIRECTORY, 0},
      {"d/e", O_PATH | O_DIRECTORY, 0},
      {"d//e/", O_PATH | O_DIRECTORY, 0},
      {"d/./f", O_RDONLY, 0},
      {"d/f", O_PATH, 0},
      {"d/f", O_PATH | O_DIRECTORY, ENOTDIR},
      {"d/missing", O_RDONLY, ENOENT},
      {"rel-dir", O_PATH | O_DIRECTORY, ELOOP},
      {"rel-dir/e", O_PATH | O_DIRECTORY, ELOOP},
      {"abs-dir/f", O_RDONLY, ELOOP},
      {"d/file-link", O_RDONLY, ELOOP},
      {"d/file-link", O_PATH, ELOOP},
      {"out", O_PATH | O_DIRECTORY, ELOOP},
      {"out/new", O_WRONLY | O_CREAT | O_EXCL, ELOOP},
      {"..", O_PATH | O_DIRECTORY, EXDEV},
      {"d/../../outside", O_PATH | O_DIRECTORY, EXDEV},
      {"/", O_PATH | O_DIRECTORY, EXDEV},
      {absolute.c_str(), O_PATH | O_DIRECTORY, EXDEV},
  };
  for (const Case& c : cases) {
    const BeneathOpen opened = Open(c.rel, c.flags);
    EXPECT_EQ(opened.error, c.error) << '"' << c.rel << '"';
    // The descriptor must be valid exactly when the error is 0, so callers may test either one.
    EXPECT_EQ(opened.fd.valid(), c.error == 0) << '"' << c.rel << '"';
  }
}

TEST_P(OpenBeneathTest, OpensWhatItNamesAndCreatesWithTheModeGiven) {
  const BeneathOpen dir = Open("d/e", O_PATH | O_DIRECTORY);
  ASSERT_EQ(dir.error, 0);
  struct stat opened {};
  ASSERT_EQ(fstat(dir.fd.get(), &opened), 0);
  EXPECT_EQ(opened.st_ino, Lstat("root/d/e").st_ino);
  // The flags passed in hold no O_CLOEXEC, so the open function has to add it; otherwise the
  // descriptor would leak into programs started later.
  EXPECT_NE(fcntl(dir.fd.get(), F_GETFD) & FD_CLOEXEC, 0);
  // A mode given where nothing is created is ignored, not refused.
  EXPECT_EQ(Open("d/e", O_RDONLY | O_DIRECTORY, 0755).error, 0);

  const BeneathOpen created = Open("d/e/new", O_WRONLY | O_CREAT | O_EXCL, 0640);
  ASSERT_EQ(created.error, 0);
  ASSERT_EQ(write(created.fd.get(), "n", 1), 1);
  EXPECT_EQ(Read("root/d/e/new"), "n");
  EXPECT_EQ(Lstat("root/d/e/new").st_mode & 07777, 0640u);
  EXPECT_EQ(Open("d/e/new", O_WRONLY | O_CREAT | O_EXCL, 0640).error, EEXIST);
}

// A second thread swaps the directory "swap" with a link to the outside directory while
// files are created below it again and again: each lands in the directory or fails.
TEST_P(OpenBeneathTest, ADirectorySwappedForALinkNeverLetsACreationOut) {
  MakeDir("root/swap");
  Link(At("outside"), "root/swap-other");
  const std::string swap = At("root/swap");
  const std::string other = At("root/swap-other");
  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      // RENAME_EXCHANGE swaps the two names in one step, so "swap" exists at each moment as either
      // the directory or the link. That is why the loop below accepts ELOOP as the only failure
      // and not ENOENT.
      if (renameat2(AT_FDCWD, swap.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE) == 0) {
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
    }
  });
  int created = 0;
  int refused = 0;
  // Runs at least 2000 rounds, then goes on until both outcomes were seen 100 times, with 20000
  // rounds as the upper bound so that an unlucky schedule still ends.
  for (int i = 0; i < 20000 && (created < 100 || refused < 100 || i < 2000); ++i) {
    // A fresh name in each round, because O_EXCL would fail with EEXIST on a file from an earlier
    // one.
    const BeneathOpen opened =
        Open("swap/f" + std::to_string(i), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (opened.error == 0) {
      ++created;
    } else {
      // An EXPECT and not an ASSERT: returning from here would destroy a thread that has not been
      // joined, which ends the whole process.
      EXPECT_EQ(opened.error, ELOOP) << "swap/f" << i;
      ++refused;
    }
  }
  // Must come before the join, since the swapper loops until it sees the flag.
  stop = true;
  swapper.join();
  // Without these counts the test could pass with no race at all, for instance where the file
  // system does not support the exchange.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(created, 0);
  EXPECT_GT(refused, 0);  // the swaps did meet the opens
  // The fixture's last check: nothing at all appeared outside.
}

// The last argument turns the label into the suffix of the test name, so a failure shows which
// function it came from. Labels must be unique and free of spaces and punctuation to be valid
// there.
INSTANTIATE_TEST_SUITE_P(BothWays, OpenBeneathTest,
                         testing::Values(std::pair<const char*, OpenBelow>{"Openat2", &OpenBeneath},
                                         std::pair<const char*, OpenBelow>{"Walk",
                                                                           &OpenBeneathByWalk}),
                         [](const auto& way) { return std::string(way.param.first); });

}  // namespace
}  // namespace orvo::platform
