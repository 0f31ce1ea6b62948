// File-system steps of deploying a file: links resolved, files replaced whole, inside one root.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::platform {

// Whether path itself is a symbolic link (the last component is not followed). A path that
// cannot be looked at (missing, or below something that is not a directory) is not a link.
bool IsSymlink(const std::string& path);

// The path with every symbolic link on it resolved, then cleaned, as Go's
// filepath.EvalSymlinks: a relative path stays relative, ".." after a link steps back from
// where the link leads. Every component must exist. Errors: "lstat PATH: REASON" for a
// component that cannot be looked at, "readlink PATH: REASON", "not a directory" when a
// component other than the last is a file, "EvalSymlinks: too many links" after 255 links.
Result<std::string> EvalSymlinks(const std::string& path);

// Permission bits that ContainedDir::ReplaceFile gives the file it writes. Windows keeps only
// the read-only attribute: a mode without the owner's write bit (0200) sets it, and there is
// no umask.
struct ReplaceModes {
  // For a path where no regular file stood yet; the umask is applied, as at creation.
  unsigned new_file = 0644;
  // When set, given to the file whether it is new or replaces one; the umask is not applied.
  std::optional<unsigned> forced;
};

// A directory whose contents are changed only through a descriptor of it, opened once. Paths
// below it are looked up with every link followed as the system would follow it (Go's
// filepath.EvalSymlinks), then opened from that descriptor with no link followed and no step
// above it, so a link swapped in between the lookup and the change cannot carry the change
// outside: the change fails instead, with "OP PATH: resolves outside ROOT" when the lookup led
// outside or "OP PATH: a link appeared on the way" when a link met the open. Error texts name
// the path as root joined with rel. Used by one thread at a time.
class ContainedDir {
 public:
  // Opens the directory root, which is absolute and clean; root itself may be a link, which is
  // followed. Errors: "open ROOT: REASON", or EvalSymlinks's error for root.
  static Result<ContainedDir> Open(const std::string& root);

  ContainedDir(ContainedDir&&) noexcept;
  ContainedDir& operator=(ContainedDir&&) noexcept;
  ~ContainedDir();

  // Creates the directory rel (relative to the root, "." for the root itself) and any missing
  // parents with the given permission bits (subject to the umask), as Go's os.MkdirAll does;
  // an existing directory, or a link to one, is no error. Errors name the path that failed:
  // "mkdir ROOT/a: not a directory" for the first component that exists but is no directory,
  // "mkdir ROOT/a/b: REASON" for one that cannot be made. On Windows the mode has no meaning:
  // each directory made gets the managed directory's protected DACL.
  Result<void> MakeDirs(std::string_view rel, unsigned mode);

  // Replaces the file rel (relative to the root) with content so that a reader sees either
  // the old file or the whole new one, never a part. The content goes to a new temporary file
  // beside the target (".orvo-tmp-" and random letters and digits: no extension and no
  // execute bit while it is written), is flushed to the disk, gets its permission bits and is
  // renamed over the target; then the directory is flushed. A reader that has the old file
  // open keeps reading the old content.
  //
  // A regular file that is replaced keeps its permission bits (special bits included) unless
  // modes.forced is set, and its owner and group where the process may set them. When the
  // target is a symbolic link the file it resolves to (EvalSymlinks) is replaced and the link
  // stays; a link that does not resolve fails with the resolution error.
  //
  // On any failure the temporary file is removed and the target is as it was. Errors:
  // "open PATH: REASON" (the temporary file cannot be created, or the target is a directory:
  // "is a directory"), "write PATH: REASON", "sync PATH: REASON", "close PATH: REASON",
  // "rename PATH: REASON". Not reported: a failure to set the owner or the permission bits
  // (the content still matters more than its mode), and a failure to flush the directory
  // after the rename (the new file is in place by then). On Windows a reader keeps the old file
  // where the system renames with POSIX semantics (Windows 10 1809 on, NTFS); elsewhere a
  // target that anyone holds open is not replaced ("rename PATH: REASON").
  Result<void> ReplaceFile(std::string_view rel, std::string_view content,
                           const ReplaceModes& modes);

 private:
  struct State;
  explicit ContainedDir(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace orvo::platform
