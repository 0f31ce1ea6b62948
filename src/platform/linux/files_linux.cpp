/*
 * Reads whole files and creates directory chains with plain system calls, giving each failure back
 * as an error built from the operation, the path and the errno.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/os_error.h"
#include "platform/files.h"
#include "platform/linux/descriptor_linux.h"

namespace orvo::platform {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
  int raw;
  do {
    raw = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return OsError("open", path, errno);
  // Owns the descriptor from here on, so the read error return closes it too.
  Descriptor fd(raw);
  std::string content;
  char buf[16384];
  for (;;) {
    const ssize_t n = read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    if (n == 0) break;
    content.append(buf, static_cast<size_t>(n));
  }
  return content;
}

Result<void> MakeDirs(const std::string& path, unsigned mode) {
  // Go's os.MkdirAll, so the error names the same path: something that exists but is not a
  // directory fails as "not a directory" wherever it sits in the path.
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return Ok();
    return OsError("mkdir", path, ENOTDIR);
  }
  std::string::size_type end = path.size();
  while (end > 0 && path[end - 1] == '/') --end;
  std::string::size_type start = end;
  while (start > 0 && path[start - 1] != '/') --start;
  // For "/a/b/c/", end is 6 and start is 5, so the parent is "/a/b". The recursion stops at "/a",
  // where start is 1, or at a bare relative name, where it is 0.
  if (start > 1) {
    auto parent = MakeDirs(path.substr(0, start - 1), mode);
    if (!parent.ok()) return parent;
  }
  if (mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
    // Saved first, since the stat in IsDirectory can overwrite errno. A directory that appeared
    // since the first stat counts as success.
    const int err = errno;
    if (IsDirectory(path)) return Ok();
    return OsError("mkdir", path, err);
  }
  return Ok();
}

}  // namespace orvo::platform
