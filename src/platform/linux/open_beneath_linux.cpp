#include "platform/linux/open_beneath_linux.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace orvo::platform {
namespace {

// openat2 gives up with EAGAIN when a rename elsewhere might have raced a scoped lookup.
constexpr int kRenameRaceRetries = 64;

BeneathOpen Opened(int fd) {
  if (fd < 0) return {Descriptor(), errno};
  return {Descriptor(fd), 0};
}

int OpenAt(int dir_fd, const char* name, int flags, unsigned mode) {
  int fd;
  do {
    fd = openat(dir_fd, name, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens the one component name below at_fd without following it: a link there fails with
// ELOOP. open(2) itself would say ENOTDIR for a link opened with O_DIRECTORY, or open the link
// with O_PATH; asking again afterwards what the name is would race, so the type is read from
// the descriptor opened.
BeneathOpen OpenComponent(int at_fd, const std::string& name, int flags, unsigned mode) {
  if ((flags & (O_PATH | O_DIRECTORY)) == 0) {
    return Opened(OpenAt(at_fd, name.c_str(), flags | O_NOFOLLOW, mode));
  }
  BeneathOpen found = Opened(OpenAt(at_fd, name.c_str(), O_PATH | O_NOFOLLOW, 0));
  if (found.error != 0) return found;
  struct stat st;
  if (fstat(found.fd.get(), &st) != 0) return {Descriptor(), errno};
  if (S_ISLNK(st.st_mode)) return {Descriptor(), ELOOP};
  if ((flags & O_DIRECTORY) != 0 && !S_ISDIR(st.st_mode)) return {Descriptor(), ENOTDIR};
  if ((flags & O_PATH) != 0) return found;
  // The directory found, opened as asked: "." below it is the directory itself.
  return Opened(OpenAt(found.fd.get(), ".", flags, mode));
}

}  // namespace

BeneathOpen OpenBeneath(int dir_fd, std::string_view rel, int flags, unsigned mode) {
#ifdef SYS_openat2
  const std::string path = rel.empty() ? std::string(".") : std::string(rel);
  open_how how{};
  how.flags = static_cast<unsigned>(flags | O_CLOEXEC);
  // openat2 refuses a mode that no file is created with. O_TMPFILE includes the O_DIRECTORY
  // bit, so it is tested whole.
  const bool creates = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
  how.mode = creates ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd = -1;
  for (int attempt = 0; attempt <= kRenameRaceRetries; ++attempt) {
    fd = syscall(SYS_openat2, dir_fd, path.c_str(), &how, sizeof how);
    if (fd >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  if (fd >= 0) return {Descriptor(static_cast<int>(fd)), 0};
  // ENOSYS: a kernel before 5.6. EPERM: some container filters refuse system calls they do
  // not know with it; a genuine EPERM (an immutable file) comes back from the walk as well.
  if (errno != ENOSYS && errno != EPERM) return {Descriptor(), errno};
#endif
  return OpenBeneathByWalk(dir_fd, rel, flags, mode);
}

BeneathOpen OpenBeneathByWalk(int dir_fd, std::string_view rel, int flags, unsigned mode) {
  if (!rel.empty() && rel.front() == '/') return {Descriptor(), EXDEV};
  std::vector<std::string> names;
  for (std::size_t at = 0; at <= rel.size();) {
    std::size_t end = rel.find('/', at);
    if (end == std::string_view::npos) end = rel.size();
    const std::string_view name = rel.substr(at, end - at);
    if (name == "..") return {Descriptor(), EXDEV};
    if (!name.empty() && name != ".") names.emplace_back(name);
    at = end + 1;
  }
  if (names.empty()) return Opened(OpenAt(dir_fd, ".", flags, mode));

  Descriptor current;  // the directory reached so far, once below dir_fd
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    BeneathOpen next =
        OpenComponent(current.valid() ? current.get() : dir_fd, names[i], O_PATH | O_DIRECTORY, 0);
    if (next.error != 0) return next;
    current = std::move(next.fd);
  }
  return OpenComponent(current.valid() ? current.get() : dir_fd, names.back(), flags, mode);
}

}  // namespace orvo::platform
