#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "base/os_error.h"
#include "platform/crypto.h"
#include "platform/deploy_fs.h"
#include "platform/paths.h"

namespace orvo::platform {
namespace {

constexpr int kMaxLinksWalked = 255;  // as Go's filepath.EvalSymlinks
constexpr int kTempNameAttempts = 100;
constexpr std::size_t kTempSuffixLength = 12;

Result<std::string> ReadLink(const std::string& path) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0) return OsError("readlink", path, errno);
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // possibly cut short: try again with more room
  }
}

// ".orvo-tmp-" and random letters and digits. No "." after the first character, so the name
// has no script extension and the inventory never lists a half-written file.
Result<std::string> TempName() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  auto random = RandomBytes(kTempSuffixLength);
  if (!random.ok()) return random.error();
  std::string name = ".orvo-tmp-";
  for (const unsigned char byte : *random) name.push_back(kAlphabet[byte % 36]);
  return name;
}

// A temporary file being written: removed again unless it was renamed into place.
class TempFile {
 public:
  TempFile() = default;
  ~TempFile() {
    CloseQuietly();
    if (!path_.empty()) unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file with a fresh name in dir; mode is subject to the umask.
  int Create(const std::string& dir, unsigned mode) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      auto name = TempName();
      if (!name.ok()) return EIO;
      const std::string path = JoinPath(dir, *name);
      int fd;
      do {
        fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  static_cast<mode_t>(mode));
      } while (fd < 0 && errno == EINTR);
      if (fd >= 0) {
        fd_ = fd;
        path_ = path;
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

  // Closes the descriptor; errno on failure, else 0.
  int Close() {
    const int fd = fd_;
    fd_ = -1;
    return close(fd) == 0 ? 0 : errno;
  }

  // After a successful rename the name belongs to the target.
  void Release() { path_.clear(); }

 private:
  void CloseQuietly() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  int fd_ = -1;
  std::string path_;
};

int WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

// For calls whose failure is deliberately not reported (see ReplaceFile's contract).
void IgnoreFailure(int /*status*/) {}

// Flushes a directory so that a rename inside it survives a crash.
void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Go's walkSymlinks for Unix, step by step, so that errors and the treatment of ".." match.
Result<std::string> EvalSymlinks(const std::string& original) {
  std::string path = original;
  std::size_t vol_len = !path.empty() && path[0] == '/' ? 1 : 0;
  std::string dest = path.substr(0, vol_len);
  int links_walked = 0;
  for (std::size_t start = vol_len, end = vol_len; start < path.size(); start = end) {
    while (start < path.size() && path[start] == '/') ++start;
    end = start;
    while (end < path.size() && path[end] != '/') ++end;
    if (end == start) break;
    const std::string_view part = std::string_view(path).substr(start, end - start);
    if (part == ".") continue;
    if (part == "..") {
      // Drop the last component of dest, unless there is none or it is a kept "..".
      std::size_t r = dest.size();
      while (r > vol_len && dest[r - 1] != '/') --r;
      const bool has_slash = r > vol_len;  // dest[r - 1] is a separator after the volume
      if (!has_slash || std::string_view(dest).substr(r) == "..") {
        if (dest.size() > vol_len) dest.push_back('/');
        dest.append("..");
      } else {
        dest.resize(r - 1);
      }
      continue;
    }
    if (!dest.empty() && dest.back() != '/') dest.push_back('/');
    dest.append(part);

    struct stat st;
    if (lstat(dest.c_str(), &st) != 0) return OsError("lstat", dest, errno);
    if (!S_ISLNK(st.st_mode)) {
      if (!S_ISDIR(st.st_mode) && end < path.size()) return Error{ErrnoText(ENOTDIR)};
      continue;
    }
    if (++links_walked > kMaxLinksWalked) return Error{"EvalSymlinks: too many links"};
    auto link = ReadLink(dest);
    if (!link.ok()) return link.error();
    path = *link + path.substr(end);
    if (!link->empty() && (*link)[0] == '/') {
      dest = "/";
      end = 1;
      vol_len = 1;
    } else {
      // A relative link replaces the last component of dest.
      std::size_t r = dest.size();
      while (r > vol_len && dest[r - 1] != '/') --r;
      dest.resize(r > vol_len ? r - 1 : vol_len);
      end = 0;
    }
  }
  return CleanPath(dest);
}

Result<void> ReplaceFile(const std::string& path, std::string_view content,
                         const ReplaceModes& modes) {
  std::string dest = path;
  if (IsSymlink(path)) {
    auto resolved = EvalSymlinks(path);
    if (!resolved.ok()) return resolved.error();
    dest = *resolved;
  }

  std::optional<struct stat> existing;
  struct stat st;
  if (lstat(dest.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return OsError("open", path, EISDIR);
    if (S_ISREG(st.st_mode)) existing = st;
  } else if (errno != ENOENT) {
    return OsError("open", path, errno);
  }

  const std::string dir = DirOf(dest);
  TempFile temp;
  if (const int err = temp.Create(dir, modes.new_file); err != 0) return OsError("open", path, err);
  if (const int err = WriteAll(temp.fd(), content); err != 0) return OsError("write", path, err);

  // The owner first: giving the file away may clear its set-user-ID and set-group-ID bits.
  // Only a privileged process may give a file away; otherwise the file stays the agent's.
  if (existing) IgnoreFailure(fchown(temp.fd(), existing->st_uid, existing->st_gid));
  if (modes.forced) {
    IgnoreFailure(fchmod(temp.fd(), static_cast<mode_t>(*modes.forced)));
  } else if (existing) {
    IgnoreFailure(fchmod(temp.fd(), existing->st_mode & 07777));
  }

  if (fsync(temp.fd()) != 0) return OsError("sync", path, errno);
  if (const int err = temp.Close(); err != 0) return OsError("close", path, err);
  if (rename(temp.path().c_str(), dest.c_str()) != 0) return OsError("rename", path, errno);
  temp.Release();
  SyncDirectory(dir);
  return Ok();
}

}  // namespace orvo::platform
