#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>

#include "testing/file_system.h"

namespace orvo::testkit {
namespace {

std::filesystem::file_type TypeOf(mode_t mode) {
  using std::filesystem::file_type;
  if (S_ISREG(mode)) return file_type::regular;
  if (S_ISDIR(mode)) return file_type::directory;
  if (S_ISLNK(mode)) return file_type::symlink;
  if (S_ISFIFO(mode)) return file_type::fifo;
  if (S_ISSOCK(mode)) return file_type::socket;
  if (S_ISBLK(mode)) return file_type::block;
  if (S_ISCHR(mode)) return file_type::character;
  return file_type::unknown;
}

}  // namespace

std::optional<EntryStat> StatEntry(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return std::nullopt;
  EntryStat entry;
  entry.type = TypeOf(st.st_mode);
  entry.perms = static_cast<std::filesystem::perms>(st.st_mode & 07777);
  entry.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
  return entry;
}

bool SetModifiedTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds,
                     bool of_link_itself) {
  const timespec when{static_cast<time_t>(seconds), static_cast<long>(nanoseconds)};
  const timespec times[2] = {when, when};
  return utimensat(AT_FDCWD, path.c_str(), times, of_link_itself ? AT_SYMLINK_NOFOLLOW : 0) == 0;
}

bool ExchangeEntries(const std::string& first, const std::string& second) {
  return renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

bool MakeFifo(const std::string& path, std::filesystem::perms perms) {
  return mkfifo(path.c_str(), static_cast<mode_t>(perms) & 07777) == 0;
}

ScopedCreationMask::ScopedCreationMask(std::filesystem::perms mask)
    : saved_(static_cast<std::filesystem::perms>(umask(static_cast<mode_t>(mask) & 0777))) {}

ScopedCreationMask::~ScopedCreationMask() {
  umask(static_cast<mode_t>(saved_));
}

}  // namespace orvo::testkit
