#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

// An open directory stream; closing it closes its descriptor.
class DirStream {
 public:
  explicit DirStream(DIR* dir) : dir_(dir) {}
  ~DirStream() {
    if (dir_ != nullptr) closedir(dir_);
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  DIR* get() const { return dir_; }
  int fd() const { return dirfd(dir_); }

 private:
  DIR* dir_;
};

struct Listed {
  std::string name;
  unsigned char type;  // DT_* from the directory, DT_UNKNOWN when the file system gives none
};

int OpenDirectoryAt(int parent_fd, const char* name, int extra_flags) {
  int fd;
  do {
    fd = openat(parent_fd, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

class Walker {
 public:
  Walker(const std::string& root, const WalkVisitor& visit) : root_(root), visit_(visit) {
    path_ = CleanPath(root);
    if (path_ == ".") {
      path_.clear();  // Go's Join(".", name) is just name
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
    return WalkOpened(fd, root_);
  }

 private:
  // Reads the directory open on fd (which it takes over) and visits its entries; shown is the
  // directory's path as errors name it.
  Result<void> WalkOpened(int fd, std::string_view shown) {
    DIR* raw = fdopendir(fd);
    if (raw == nullptr) {
      const int err = errno;
      close(fd);
      return OsError("open", shown, err);
    }
    DirStream dir(raw);
    auto listed = List(dir, shown);
    if (!listed.ok()) return listed.error();
    for (const Listed& entry : *listed) {
      auto visited = Visit(dir.fd(), entry);
      if (!visited.ok()) return visited;
    }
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

  Result<void> Visit(int dir_fd, const Listed& entry) {
    const std::size_t parent_end = path_.size();
    if (parent_end > rel_start_) path_.push_back('/');
    path_.append(entry.name);
    Result<void> outcome = VisitAt(dir_fd, entry);
    path_.resize(parent_end);
    return outcome;
  }

  // path_ names the entry while this runs.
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
      // O_NOFOLLOW: a directory swapped for a link after listing is not entered.
      const int fd = OpenDirectoryAt(dir_fd, entry.name.c_str(), O_NOFOLLOW);
      if (fd < 0) {
        if (errno == ENOENT) return Ok();
        return OsError("open", path_, errno);
      }
      // path_ grows below this point, so the directory's own path is copied for errors.
      const std::string shown = path_;
      return WalkOpened(fd, shown);
    }
    const std::string_view path = path_;
    visit_(WalkEntry{path, path.substr(rel_start_), entry.name, FactsOf(st)});
    return Ok();
  }

  const std::string& root_;
  const WalkVisitor& visit_;
  std::string path_;  // the joined path of the entry being visited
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
