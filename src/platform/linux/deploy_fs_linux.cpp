#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "base/os_error.h"
#include "platform/crypto.h"
#include "platform/deploy_fs.h"
#include "platform/linux/descriptor_linux.h"
#include "platform/linux/open_beneath_linux.h"
#include "platform/paths.h"

namespace orvo::platform {
namespace {

// Links followed on one path before the walk gives up with ELOOP, as in Go's
// filepath.EvalSymlinks.
constexpr int kMaxLinksWalked = 255;
constexpr int kTempNameAttempts = 100;
constexpr std::size_t kTempSuffixLength = 12;

// The target text of the link at path, or the errno of why it cannot be read.
struct LinkText {
  std::string text;
  int error = 0;
};

LinkText ReadLink(const std::string& path) {
  LinkText link{std::string(256, '\0'), 0};
  for (;;) {
    const ssize_t n = readlink(path.c_str(), link.text.data(), link.text.size());
    if (n < 0) return {{}, errno};
    if (static_cast<std::size_t>(n) < link.text.size()) {
      link.text.resize(static_cast<std::size_t>(n));
      return link;
    }
    link.text.resize(link.text.size() * 2);  // possibly cut short: try again with more room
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

// A temporary file being written in a directory held open: removed again unless it was
// renamed into place.
class TempFile {
 public:
  explicit TempFile(int dir_fd) : dir_fd_(dir_fd) {}
  ~TempFile() {
    fd_.Reset();
    if (!name_.empty()) unlinkat(dir_fd_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file with a fresh name; mode is subject to the umask. errno on failure,
  // else 0.
  int Create(unsigned mode) {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      auto name = TempName();
      if (!name.ok()) return EIO;
      BeneathOpen opened = OpenBeneath(dir_fd_, *name, O_WRONLY | O_CREAT | O_EXCL, mode);
      if (opened.error == 0) {
        fd_ = std::move(opened.fd);
        name_ = std::move(*name);
        return 0;
      }
      if (opened.error != EEXIST) return opened.error;
    }
    return EEXIST;
  }

  int fd() const { return fd_.get(); }
  const std::string& name() const { return name_; }

  // Closes the descriptor; errno on failure, else 0.
  int Close() { return close(fd_.Release()) == 0 ? 0 : errno; }

  // After a successful rename the name belongs to the target.
  void Release() { name_.clear(); }

 private:
  int dir_fd_;
  Descriptor fd_;
  std::string name_;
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

// Flushes the directory dir_fd names (a descriptor that may not be read) so that a rename
// inside it survives a crash.
void SyncDirectory(int dir_fd) {
  const BeneathOpen dir = OpenBeneath(dir_fd, "", O_RDONLY | O_DIRECTORY);
  if (dir.error == 0) IgnoreFailure(fsync(dir.fd.get()));
}

// How far the walk of the links on a path got: where the path leads, or what stopped it.
struct LinkWalk {
  std::string resolved;  // cleaned; set when error is 0
  bool is_directory = true;
  int error = 0;                    // errno, 0 when the walk got through
  const char* failed_op = nullptr;  // "lstat" or "readlink"; none for the walk's own refusals
  std::string failed_path;          // what failed_op was given
};

// Resolves the path one component at a time, looking at each with lstat: "." is skipped; ".."
// drops the last resolved component (it is kept when there is none to drop, so a relative
// path may climb); a link's text replaces the link, an absolute one restarting from "/" and
// a relative one read from the link's directory, and the rest of the path follows it. So
// ".." after a link steps back from where the link leads. Its own refusals: ENOTDIR for a
// file before the last component, ELOOP after too many links. Step for step Go's
// walkSymlinks for Unix, so that errors and the treatment of ".." match.
LinkWalk WalkLinks(const std::string& original) {
  LinkWalk walk;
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
      walk.is_directory = true;  // a directory that held what was stepped out of
      continue;
    }
    if (!dest.empty() && dest.back() != '/') dest.push_back('/');
    dest.append(part);

    struct stat st;
    if (lstat(dest.c_str(), &st) != 0) {
      walk.error = errno;
      walk.failed_op = "lstat";
      walk.failed_path = dest;
      return walk;
    }
    if (!S_ISLNK(st.st_mode)) {
      walk.is_directory = S_ISDIR(st.st_mode);
      if (!walk.is_directory && end < path.size()) {
        walk.error = ENOTDIR;
        return walk;
      }
      continue;
    }
    if (++links_walked > kMaxLinksWalked) {
      walk.error = ELOOP;
      return walk;
    }
    const LinkText link = ReadLink(dest);
    if (link.error != 0) {
      walk.error = link.error;
      walk.failed_op = "readlink";
      walk.failed_path = dest;
      return walk;
    }
    path = link.text + path.substr(end);
    walk.is_directory = true;  // until the link's own components say otherwise
    if (!link.text.empty() && link.text[0] == '/') {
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
  walk.resolved = CleanPath(dest);
  return walk;
}

// The part of rel after its last separator, the whole of rel when it has none.
std::string_view LastName(std::string_view rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string_view::npos ? rel : rel.substr(slash + 1);
}

// The failure of an open below the root. Such opens follow no link, so a link there appeared
// after the lookup had found none.
Error BeneathFailure(std::string_view op, std::string_view path, int err) {
  if (err == ELOOP) {
    return Error{std::string(op) + " " + std::string(path) + ": a link appeared on the way"};
  }
  return OsError(op, path, err);
}

std::string JoinBelow(std::string_view below, std::string_view name) {
  std::string joined(below);
  if (!joined.empty()) joined.push_back('/');
  joined.append(name);
  return joined;
}

}  // namespace

bool IsSymlink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

Result<std::string> EvalSymlinks(const std::string& path) {
  LinkWalk walk = WalkLinks(path);
  if (walk.error == 0) return std::move(walk.resolved);
  if (walk.failed_op != nullptr) return OsError(walk.failed_op, walk.failed_path, walk.error);
  if (walk.error == ELOOP) return Error{"EvalSymlinks: too many links"};
  return Error{ErrnoText(walk.error)};
}

struct ContainedDir::State {
  Descriptor root;
  std::string root_path;  // as given: error texts name paths below it
  std::string real_root;  // root_path with every link on it resolved

  // The path below the root, without links, that resolved (a path with its links resolved)
  // names; "" for the root itself, nothing when it lies outside.
  std::optional<std::string> Below(const std::string& resolved) const {
    if (resolved == real_root) return std::string();
    const std::size_t prefix = real_root == "/" ? 0 : real_root.size();
    if (resolved.size() <= prefix + 1 || resolved.compare(0, prefix, real_root, 0, prefix) != 0 ||
        resolved[prefix] != '/') {
      return std::nullopt;
    }
    return resolved.substr(prefix + 1);
  }

  // Opens the directory below (a path below the root, without links) by the root's descriptor.
  BeneathOpen OpenDirectory(const std::string& below) const {
    return OpenBeneath(root.get(), below, O_PATH | O_DIRECTORY);
  }

  Error Outside(std::string_view op, std::string_view path) const {
    return Error{std::string(op) + " " + std::string(path) + ": resolves outside " + root_path};
  }
};

ContainedDir::ContainedDir(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContainedDir::ContainedDir(ContainedDir&&) noexcept = default;
ContainedDir& ContainedDir::operator=(ContainedDir&&) noexcept = default;
ContainedDir::~ContainedDir() = default;

Result<ContainedDir> ContainedDir::Open(const std::string& root) {
  auto state = std::make_unique<State>();
  int fd;
  do {
    fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return OsError("open", root, errno);
  state->root.Reset(fd);
  auto real_root = EvalSymlinks(root);
  if (!real_root.ok()) return real_root.error();
  state->root_path = root;
  state->real_root = std::move(*real_root);
  return ContainedDir(std::move(state));
}

Result<void> ContainedDir::MakeDirs(std::string_view rel, unsigned mode) {
  const std::string clean = CleanPath(rel);
  if (clean == ".") return Ok();
  std::string path = state_->root_path;  // as named, for the error texts
  std::string below;                     // where path leads, below the root
  bool missing = false;
  for (std::size_t at = 0; at < clean.size();) {
    std::size_t end = clean.find('/', at);
    if (end == std::string::npos) end = clean.size();
    const std::string name = clean.substr(at, end - at);
    at = end + 1;
    path = JoinPath(path, name);
    if (!missing) {
      const LinkWalk walk = WalkLinks(path);
      if (walk.error == 0) {
        if (!walk.is_directory) return OsError("mkdir", path, ENOTDIR);
        auto inside = state_->Below(walk.resolved);
        if (!inside) return state_->Outside("mkdir", path);
        below = std::move(*inside);
        continue;
      }
      // As Go's os.MkdirAll: whatever stopped the lookup, making the directory tells why.
      missing = true;
    }
    const BeneathOpen parent = state_->OpenDirectory(below);
    if (parent.error != 0) return BeneathFailure("mkdir", path, parent.error);
    if (mkdirat(parent.fd.get(), name.c_str(), static_cast<mode_t>(mode)) != 0) {
      const int err = errno;
      struct stat st;
      const bool is_directory =
          fstatat(parent.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
          S_ISDIR(st.st_mode);
      if (!is_directory) return OsError("mkdir", path, err);
    }
    below = JoinBelow(below, name);
  }
  return Ok();
}

Result<void> ContainedDir::ReplaceFile(std::string_view rel, std::string_view content,
                                       const ReplaceModes& modes) {
  const std::string clean = CleanPath(rel);
  const std::string path = JoinPath(state_->root_path, clean);
  if (clean == ".") return OsError("open", path, EISDIR);

  // Where the file goes: its directory below the root, without links, and its name there.
  std::string below_dir;
  std::string name;
  if (IsSymlink(path)) {
    auto resolved = EvalSymlinks(path);
    if (!resolved.ok()) return resolved.error();
    auto inside = state_->Below(*resolved);
    if (!inside) return state_->Outside("open", path);
    if (inside->empty()) return OsError("open", path, EISDIR);  // the root itself
    name = LastName(*inside);
    below_dir = inside->substr(0, inside->size() - name.size());
    if (!below_dir.empty()) below_dir.pop_back();
  } else {
    const LinkWalk walk = WalkLinks(DirOf(path));
    if (walk.error != 0) return OsError("open", path, walk.error);
    if (!walk.is_directory) return OsError("open", path, ENOTDIR);
    auto inside = state_->Below(walk.resolved);
    if (!inside) return state_->Outside("open", path);
    below_dir = std::move(*inside);
    name = LastName(clean);
  }

  const BeneathOpen dir = state_->OpenDirectory(below_dir);
  if (dir.error != 0) return BeneathFailure("open", path, dir.error);
  std::optional<struct stat> existing;
  struct stat st;
  if (fstatat(dir.fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return OsError("open", path, EISDIR);
    if (S_ISREG(st.st_mode)) existing = st;
  } else if (errno != ENOENT) {
    return OsError("open", path, errno);
  }

  TempFile temp(dir.fd.get());
  if (const int err = temp.Create(modes.new_file); err != 0) {
    return BeneathFailure("open", path, err);
  }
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
  if (renameat(dir.fd.get(), temp.name().c_str(), dir.fd.get(), name.c_str()) != 0) {
    return OsError("rename", path, errno);
  }
  temp.Release();
  SyncDirectory(dir.fd.get());
  return Ok();
}

}  // namespace orvo::platform
