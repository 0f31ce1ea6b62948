// Directory trees walked in name order without following links, and the facts of one file.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::platform {

enum class FileKind { kRegular, kDirectory, kSymlink, kOther };

// What the file system says about one file. For a link these describe the link itself unless
// the call says it follows links.
struct FileFacts {
  FileKind kind = FileKind::kOther;
  std::uint32_t permissions = 0;  // the nine rwx bits (0777 at most)
  std::int64_t size = 0;          // bytes; for a link, the length of the text it points to
  std::int64_t mod_time = 0;      // last modification, whole seconds since the Unix epoch
};

// Looks at path following links. Errors: "stat PATH: no such file or directory" and the like.
Result<FileFacts> StatFacts(const std::string& path);

// One entry reported by WalkTree. The views stay valid only during the call that gets them.
struct WalkEntry {
  // The root joined with the entry's relative path and cleaned lexically, as Go's
  // filepath.Join writes it ("dir/sub/x.sh" for the root "dir/" or "./dir").
  std::string_view path;
  // The entry's path below the root, components joined with "/".
  std::string_view rel_path;
  // The entry's own name.
  std::string_view name;
  FileFacts facts;  // of the entry itself: a link is described, never its target
};

using WalkVisitor = std::function<void(const WalkEntry&)>;

// Walks the tree below the directory root depth-first: the entries of each directory in
// ascending byte order of their names, each subdirectory entered when it is reached in that
// order. visit is called for every entry that is not a directory (files, links, devices, ...);
// directories are entered and not reported. Links below root are never followed, so a link
// to a directory is reported as a link; root itself is opened following links.
//
// The first failure stops the walk and is returned; entries already visited stay visited:
//   "open PATH: ..."        a directory cannot be opened (root as given, else its joined path)
//   "readdirent PATH: ..."  a directory's entries cannot be read
//   "lstat PATH: ..."       an entry cannot be examined
// An entry that disappears between being listed and being examined or opened is left out.
// Nothing on disk is changed.
//
// Any depth is walked with a bounded number of open directories: the root and the deepest few
// levels stay open, and a level above them is closed while the walk is below it and opened
// again, without following links, when the walk comes back up to it. A directory reopened
// must be the one listed before; when it is no longer where it was walked (moved or replaced
// meanwhile), the entries it had left to visit are left out, as entries that disappear are.
Result<void> WalkTree(const std::string& root, const WalkVisitor& visit);

}  // namespace orvo::platform
