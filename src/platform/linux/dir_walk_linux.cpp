#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

#include "base/os_error.h"
#include "platform/dir_walk.h"
#include "platform/paths.h"

namespace orvo::platform {
namespace {

FileFacts FactsOf(const struct stat& st) {
  FileFacts facts;
  if (S_ISREG(st.st_mode)) {
    facts.kind = FileKind::kRegular;
  } else if (S_ISDIR(st.st_mode)) {
    facts.kind = FileKind::kDirectory;
  } else if (S_ISLNK(st.st_mode)) {
    facts.kind = FileKind::kSymlink;
  }
  facts.permissions = static_cast<std::uint32_t>(st.st_mode & 0777);
  facts.size = static_cast<std::int64_t>(st.st_size);
  // tv_sec is the floor of the time, as Go's Time.Unix gives it, also before 1970.
  facts.mod_time = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  return facts;
}

// At most this many directories of one walk are open at once, however deep the tree: the root
// and the deepest levels below it. A level above them is closed while the walk is below it
// and reopened when the walk comes back up to it.
constexpr std::size_t kMaxOpenLevels = 16;
static_assert(kMaxOpenLevels >= 3, "the root, the directory being read and one to close");

// An open directory stream, or none; closing it closes its descriptor.
class DirStream {
 public:
  DirStream() = default;
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() { Close(); }
  DirStream(DirStream&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  DirStream& operator=(DirStream&& other) noexcept {
    if (this != &other) {
      Close();
      dir_ = std::exchange(other.dir_, nullptr);
    }
    return *this;
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }
  int fd() const { return dirfd(dir_); }
  bool open() const { return dir_ != nullptr; }
  void Close() {
    if (dir_ != nullptr) closedir(std::exchange(dir_, nullptr));
  }

 private:
  DIR* dir_ = nullptr;
};

struct Listed {
  std::string name;
  unsigned char type;  // DT_* from the directory, DT_UNKNOWN when the file system gives none
};

// One directory on the way from the root to the entry being visited.
struct Level {
  DirStream dir;  // closed while the level is above the open ones
  std::vector<Listed> entries;
  std::size_t next = 0;       // the entry to visit next
  std::size_t path_size = 0;  // the length of the walk's path that names this directory
  std::string name;           // its name in its parent; empty for the root
  dev_t device = 0;           // which directory it is, noted when it is closed, so that
  ino_t inode = 0;            // the one reopened can be told from another in its place
};

int OpenDirectoryAt(int parent_fd, const char* name, int extra_flags) {
  int fd;
  do {
    fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Whether the directory open on fd is the one level was when it was closed.
bool IsLevel(int fd, const Level& level) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_dev == level.device && st.st_ino == level.inode;
}

// Walks without recursion, so that no depth can exhaust the stack; levels_ holds the
// directories from the root down to the one whose entries are being visited. The root and
// the levels from first_open_ on are open; those in between are closed.
class Walker {
 public:
  Walker(const std::string& root, const WalkVisitor& visit) : root_(root), visit_(visit) {
    path_ = CleanPath(root);
    if (path_ == ".") {
      path_.clear();  // "." joined with a name is the name alone, as Go's Join writes it
    } else if (path_.back() != '/') {
      path_.push_back('/');
    }
    rel_start_ = path_.size();
  }

  Result<void> Run() {
    // The root is opened following links: a managed directory reached through a link is
    // walked like any other.
    const int fd = OpenDirectoryAt(AT_FDCWD, root_.c_str(), 0);
    if (fd < 0) return OsError("open", root_, errno);
    if (auto entered = Enter(fd, ""); !entered.ok()) return entered;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        if (auto left = Leave(); !left.ok()) return left;
        continue;
      }
      const Listed& entry = level.entries[level.next++];
      path_.resize(level.path_size);
      if (level.path_size > rel_start_) path_.push_back('/');
      path_.append(entry.name);
      // levels_ is a deque: entering a subdirectory leaves level and entry where they are.
      if (auto visited = VisitAt(level.dir.fd(), entry); !visited.ok()) return visited;
    }
    return Ok();
  }

 private:
  // The directory at depth as errors name it: the root as given, else its joined path.
  std::string_view Shown(std::size_t depth) const {
    if (depth == 0) return root_;
    return std::string_view(path_).substr(0, levels_[depth].path_size);
  }

  std::size_t OpenLevels() const { return 1 + levels_.size() - first_open_; }

  // Reads the directory open on fd (which it takes over) and makes it the deepest level;
  // path_ names it.
  Result<void> Enter(int fd, std::string name) {
    const std::string_view shown = levels_.empty() ? std::string_view(root_) : path_;
    DIR* raw = fdopendir(fd);
    if (raw == nullptr) {
      const int err = errno;
      close(fd);
      return OsError("open", shown, err);
    }
    DirStream dir(raw);
    auto listed = List(dir, shown);
    if (!listed.ok()) return listed.error();
    levels_.push_back(Level{.dir = std::move(dir),
                            .entries = std::move(*listed),
                            .path_size = path_.size(),
                            .name = std::move(name)});
    return Ok();
  }

  // The entries of the directory in ascending byte order of their names.
  static Result<std::vector<Listed>> List(const DirStream& dir, std::string_view shown) {
    std::vector<Listed> entries;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) {
        if (errno != 0) return OsError("readdirent", shown, errno);
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      entries.push_back(Listed{std::string(name), entry->d_type});
    }
    // std::string compares as unsigned bytes, which is Go's order of names.
    std::sort(entries.begin(), entries.end(),
              [](const Listed& a, const Listed& b) { return a.name < b.name; });
    return entries;
  }

  // Visits the entry of the deepest level open on dir_fd; path_ names the entry.
  Result<void> VisitAt(int dir_fd, const Listed& entry) {
    bool is_directory = entry.type == DT_DIR;
    struct stat st;
    if (!is_directory) {
      if (fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return Ok();  // removed since it was listed
        return OsError("lstat", path_, errno);
      }
      is_directory = S_ISDIR(st.st_mode);
    }
    if (is_directory) {
      if (OpenLevels() >= kMaxOpenLevels) {
        if (auto closed = CloseShallowest(); !closed.ok()) return closed;
      }
      // O_NOFOLLOW: a directory swapped for a link after listing is not entered.
      const int fd = OpenDirectoryAt(dir_fd, entry.name.c_str(), O_NOFOLLOW);
      if (fd < 0) {
        if (errno == ENOENT) return Ok();
        return OsError("open", path_, errno);
      }
      return Enter(fd, entry.name);
    }
    const std::string_view path = path_;
    visit_(WalkEntry{path, path.substr(rel_start_), entry.name, FactsOf(st)});
    return Ok();
  }

  // Closes the open level nearest the root below it, noting which directory it is.
  Result<void> CloseShallowest() {
    Level& level = levels_[first_open_];
    struct stat st;
    if (fstat(level.dir.fd(), &st) != 0) return OsError("open", Shown(first_open_), errno);
    level.device = st.st_dev;
    level.inode = st.st_ino;
    level.dir.Close();
    ++first_open_;
    return Ok();
  }

  // Done with the deepest level: back up to its parent, reopened when it was closed.
  Result<void> Leave() {
    // The root is never closed; a level below it may have been.
    if (levels_.size() >= 3 && levels_.size() - 2 < first_open_) {
      if (auto reopened = Reopen(levels_.size() - 2); !reopened.ok()) return reopened;
    }
    levels_.pop_back();
    first_open_ = std::min(first_open_, std::max<std::size_t>(levels_.size(), 1));
    return Ok();
  }

  // Opens the closed level at depth again, from the level below it that is being left, else
  // by its names from the root without following links. Either way it must be the directory
  // walked before: when it is no longer where it was walked, what it had left to visit is left
  // out, as an entry that disappears is.
  Result<void> Reopen(std::size_t depth) {
    Level& level = levels_[depth];
    const Level& child = levels_[depth + 1];
    if (child.dir.open()) {
      const int fd = OpenDirectoryAt(child.dir.fd(), "..", 0);
      if (fd >= 0 && IsLevel(fd, level)) return Reopened(depth, fd);
      if (fd >= 0) close(fd);
    }
    // The levels above depth are closed too; the root is open.
    int fd = -1;
    for (std::size_t at = 1; at <= depth; ++at) {
      const int from = at == 1 ? levels_[0].dir.fd() : fd;
      const int next = OpenDirectoryAt(from, levels_[at].name.c_str(), O_NOFOLLOW);
      const int err = errno;
      if (at > 1) close(fd);
      fd = next;
      if (fd < 0) {
        if (err == ENOENT || err == ENOTDIR || err == ELOOP) return Gone(depth);
        return OsError("open", Shown(at), err);
      }
      if (!IsLevel(fd, levels_[at])) {
        close(fd);
        return Gone(depth);
      }
    }
    return Reopened(depth, fd);
  }

  Result<void> Reopened(std::size_t depth, int fd) {
    DIR* raw = fdopendir(fd);
    if (raw == nullptr) {
      const int err = errno;
      close(fd);
      return OsError("open", Shown(depth), err);
    }
    levels_[depth].dir = DirStream(raw);
    first_open_ = depth;
    return Ok();
  }

  Result<void> Gone(std::size_t depth) {
    levels_[depth].next = levels_[depth].entries.size();
    return Ok();
  }

  const std::string& root_;
  const WalkVisitor& visit_;
  std::deque<Level> levels_;
  std::size_t first_open_ = 1;  // levels below the root and above this one are closed
  std::string path_;            // the joined path of the entry being visited
  std::size_t rel_start_ = 0;
};

}  // namespace

Result<FileFacts> StatFacts(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return OsError("stat", path, errno);
  return FactsOf(st);
}

Result<void> WalkTree(const std::string& root, const WalkVisitor& visit) {
  return Walker(root, visit).Run();
}

}  // namespace orvo::platform
