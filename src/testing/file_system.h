// What tests need of the file system beyond std::filesystem: an entry's own modification time,
// setting it, swapping two entries atomically, named pipes and the file creation mask.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace orvo::testkit {

// One entry as it is, a symbolic link described rather than followed.
struct EntryStat {
  std::filesystem::file_type type = std::filesystem::file_type::none;
  std::filesystem::perms perms = std::filesystem::perms::none;
  std::int64_t mtime_ns = 0;  // since the Unix epoch
  bool operator==(const EntryStat&) const = default;
};

// nullopt when the entry cannot be looked at (it does not exist, or a parent cannot be searched).
std::optional<EntryStat> StatEntry(const std::string& path);

// Sets the access and modification times of path (of a link itself when of_link_itself, else of
// what it leads to); false when the system refused.
bool SetModifiedTime(const std::string& path, std::int64_t seconds, std::int64_t nanoseconds,
                     bool of_link_itself = false);

// Swaps the two entries in one atomic step, as no pair of renames could; false when refused.
bool ExchangeEntries(const std::string& first, const std::string& second);

// Makes a named pipe with the permission bits (less the creation mask); false when it failed.
bool MakeFifo(const std::string& path, std::filesystem::perms perms);

// Sets the process's file creation mask while it lives, and puts the old one back.
class ScopedCreationMask {
 public:
  explicit ScopedCreationMask(std::filesystem::perms mask);
  ~ScopedCreationMask();
  ScopedCreationMask(const ScopedCreationMask&) = delete;
  ScopedCreationMask& operator=(const ScopedCreationMask&) = delete;

 private:
  std::filesystem::perms saved_;
};

}  // namespace orvo::testkit
