#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/deploy_fs.h"
#include "platform/paths.h"

namespace orvo::platform {
namespace {

// A scratch directory, a umask of 022 and the working directory inside the scratch directory
// for the length of one test.
class FsScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(saved_cwd_, 0);
    saved_umask_ = umask(022);
    std::string pattern = std::filesystem::temp_directory_path().string() + "/orvo-fs-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    auto real = EvalSymlinks(pattern);  // the temporary directory may itself be reached by a link
    ASSERT_TRUE(real.ok()) << real.error().message;
    dir_ = *real;
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    EXPECT_EQ(fchdir(saved_cwd_), 0);
    close(saved_cwd_);
    umask(saved_umask_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::string At(const std::string& rel) const { return dir_ + "/" + rel; }

  void MakeDir(const std::string& rel) { ASSERT_EQ(mkdir(At(rel).c_str(), 0755), 0) << rel; }
  void Link(const std::string& target, const std::string& rel) {
    ASSERT_EQ(symlink(target.c_str(), At(rel).c_str()), 0) << rel;
  }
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
    if (fd < 0) return "<missing>";
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) content.append(buffer, n);
    close(fd);
    return content;
  }
  struct stat Lstat(const std::string& rel) const {
    struct stat st {};
    EXPECT_EQ(lstat(At(rel).c_str(), &st), 0) << rel;
    return st;
  }
  // The names in the directory rel ("" for the scratch directory).
  std::set<std::string> Names(const std::string& rel = "") const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(rel.empty() ? dir_ : At(rel))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  std::string dir_;

 private:
  int saved_cwd_ = -1;
  mode_t saved_umask_ = 022;
};

using IsSymlinkTest = FsScratch;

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
    auto relative = EvalSymlinks(c.path);
    ASSERT_TRUE(relative.ok()) << c.path << ": " << relative.error().message;
    EXPECT_EQ(*relative, c.want) << c.path;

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
  Link("b", "a");
  Link("a", "b");
  Link("self", "self");

  auto missing = EvalSymlinks(At("nothing/x"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "lstat " + At("nothing") + ": no such file or directory");

  // The failure names the path as far as it was resolved.
  auto dangling = EvalSymlinks(At("dangling"));
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().message, "lstat " + At("missing") + ": no such file or directory");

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

using ReplaceFileTest = FsScratch;

TEST_F(ReplaceFileTest, NewFileGetsTheModeLessTheUmaskAndNoTemporaryFileStays) {
  ASSERT_TRUE(ReplaceFile(At("new"), "content", {}).ok());
  EXPECT_EQ(Read("new"), "content");
  EXPECT_EQ(Lstat("new").st_mode & 07777, 0644u);

  umask(077);
  ASSERT_TRUE(ReplaceFile(At("private"), "p", {.new_file = 0644, .forced = {}}).ok());
  EXPECT_EQ(Lstat("private").st_mode & 07777, 0600u);

  // A forced mode is set as given, whatever the umask.
  ASSERT_TRUE(ReplaceFile(At("tool"), "t", {.forced = 0755}).ok());
  EXPECT_EQ(Lstat("tool").st_mode & 07777, 0755u);

  EXPECT_EQ(Names(), (std::set<std::string>{"new", "private", "tool"}));
}

TEST_F(ReplaceFileTest, ReplacedFileKeepsItsModeAndAnOpenReaderKeepsTheOldContent) {
  Write("script", "old content", 04750);
  const ino_t old_inode = Lstat("script").st_ino;
  const int reader = open(At("script").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(reader, 0);

  ASSERT_TRUE(ReplaceFile(At("script"), "new", {.new_file = 0644, .forced = {}}).ok());
  EXPECT_EQ(Read("script"), "new");
  EXPECT_EQ(Lstat("script").st_mode & 07777, 04750u);
  EXPECT_NE(Lstat("script").st_ino, old_inode);  // a new file took the name

  char buffer[64];
  const ssize_t n = pread(reader, buffer, sizeof buffer, 0);
  close(reader);
  EXPECT_EQ(std::string(buffer, n > 0 ? n : 0), "old content");
  EXPECT_EQ(Names(), (std::set<std::string>{"script"}));
}

TEST_F(ReplaceFileTest, ForcedModeOverridesTheOldOne) {
  Write("f", "old", 0600);
  ASSERT_TRUE(ReplaceFile(At("f"), "new", {.forced = 0755}).ok());
  EXPECT_EQ(Lstat("f").st_mode & 07777, 0755u);
}

TEST_F(ReplaceFileTest, ReplacedFileKeepsItsOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only a privileged process can give a file away";
  Write("owned", "old", 0640);
  ASSERT_EQ(chown(At("owned").c_str(), 65534, 65534), 0);
  ASSERT_TRUE(ReplaceFile(At("owned"), "new", {.forced = 0755}).ok());
  const struct stat st = Lstat("owned");
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(Read("owned"), "new");
}

TEST_F(ReplaceFileTest, ALinkIsFollowedAndStaysALink) {
  MakeDir("real");
  Write("real/f", "old", 0600);
  Link("real/f", "link");     // relative
  Link(At("link"), "link2");  // a chain through an absolute link
  ASSERT_TRUE(ReplaceFile(At("link2"), "new", {}).ok());
  EXPECT_EQ(Read("real/f"), "new");
  EXPECT_EQ(Lstat("real/f").st_mode & 07777, 0600u);
  EXPECT_TRUE(S_ISLNK(Lstat("link").st_mode));
  EXPECT_TRUE(S_ISLNK(Lstat("link2").st_mode));
  EXPECT_EQ(Names(), (std::set<std::string>{"real", "link", "link2"}));
  EXPECT_EQ(Names("real"), (std::set<std::string>{"f"}));
}

TEST_F(ReplaceFileTest, FailuresNameThePathAndLeaveNothingBehind) {
  MakeDir("dir");
  Write("dir/keep", "k");
  Link("missing/file", "dangling");

  auto onto_directory = ReplaceFile(At("dir"), "x", {});
  ASSERT_FALSE(onto_directory.ok());
  EXPECT_EQ(onto_directory.error().message, "open " + At("dir") + ": is a directory");

  auto no_parent = ReplaceFile(At("absent/f"), "x", {});
  ASSERT_FALSE(no_parent.ok());
  EXPECT_EQ(no_parent.error().message, "open " + At("absent/f") + ": no such file or directory");

  auto dangling = ReplaceFile(At("dangling"), "x", {});
  ASSERT_FALSE(dangling.ok());
  EXPECT_EQ(dangling.error().message, "lstat " + At("missing") + ": no such file or directory");

  EXPECT_EQ(Names(), (std::set<std::string>{"dir", "dangling"}));
  EXPECT_EQ(Names("dir"), (std::set<std::string>{"keep"}));
  EXPECT_EQ(Read("dir/keep"), "k");
}

enum class OnSizeLimit { kFailTheWrite, kDie };

// Runs ReplaceFile in a child whose file size limit stops the write part way. With
// kFailTheWrite the write fails and the child reports the error text ("" on success); with
// kDie the child is killed in the middle of writing, as by a crash, and reports "<killed>".
// "<died>" means the child went wrong in another way.
std::string ReplaceWithSizeLimit(const std::string& path, const std::string& content, rlim_t limit,
                                 OnSizeLimit on_limit) {
  int fds[2];
  if (pipe(fds) != 0) return "<died>";
  const pid_t pid = fork();
  if (pid < 0) return "<died>";
  if (pid == 0) {
    close(fds[0]);
    alarm(30);
    const rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(2);
    // Ignored, the signal turns into a failed write (EFBIG); else it kills the child.
    if (on_limit == OnSizeLimit::kFailTheWrite) signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(2);
    auto replaced = ReplaceFile(path, content, {});
    const std::string report = replaced.ok() ? "" : replaced.error().message;
    if (write(fds[1], report.data(), report.size()) != static_cast<ssize_t>(report.size())) {
      _exit(3);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buffer[512];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) report.append(buffer, n);
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) return "<killed>";
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<died>";
  return report;
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string old_content = "the good old content\n";
  Write("script", old_content, 0750);
  const std::string error = ReplaceWithSizeLimit(At("script"), std::string(64 * 1024, 'n'), 4096,
                                                 OnSizeLimit::kFailTheWrite);
  EXPECT_EQ(error, "write " + At("script") + ": file too large");
  EXPECT_EQ(Read("script"), old_content);
  EXPECT_EQ(Lstat("script").st_mode & 07777, 0750u);
  EXPECT_EQ(Names(), (std::set<std::string>{"script"}));
}

TEST_F(ReplaceFileTest, AWriterKilledMidwayLeavesTheOldFileAndATemporaryFileNoScanLists) {
  const std::string old_content = "the good old content\n";
  Write("tool.sh", old_content, 0750);
  ASSERT_EQ(
      ReplaceWithSizeLimit(At("tool.sh"), std::string(64 * 1024, 'n'), 4096, OnSizeLimit::kDie),
      "<killed>");
  EXPECT_EQ(Read("tool.sh"), old_content);

  // What a crash leaves: ".orvo-tmp-" and twelve letters or digits, no execute bit, and no
  // script extension (its only "." is the first character, so the whole name is the
  // extension).
  std::set<std::string> names = Names();
  ASSERT_EQ(names.size(), 2u);
  names.erase("tool.sh");
  const std::string leftover = *names.begin();
  ASSERT_EQ(leftover.size(), 22u) << leftover;
  EXPECT_EQ(leftover.substr(0, 10), ".orvo-tmp-");
  EXPECT_EQ(leftover.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789", 10),
            std::string::npos)
      << leftover;
  EXPECT_EQ(Lstat(leftover).st_mode & 0111, 0u);
  EXPECT_EQ(Lstat(leftover).st_size, 4096);
}

}  // namespace
}  // namespace orvo::platform
