#include <windows.h>

#include <algorithm>
#include <deque>
#include <utility>
#include <vector>

#include "platform/dir_walk.h"
#include "platform/paths.h"
#include "platform/windows/file_facts_windows.h"
#include "platform/windows/handle_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/relative_open_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

// At most this many directories of one walk are open at once, however deep the tree: the root
// and the deepest levels below it. A level above them is closed while the walk is below it
// and reopened when the walk comes back up to it.
constexpr std::size_t kMaxOpenLevels = 16;
static_assert(kMaxOpenLevels >= 3, "the root, the directory being read and one to close");

struct Listed {
  std::string name;  // UTF-8, the order of the walk
  std::wstring wide_name;
  DWORD attributes = 0;
  std::int64_t size = 0;
  FILETIME last_write{};
};

// One directory on the way from the root to the entry being visited.
struct Level {
  OwnedHandle dir;  // closed while the level is above the open ones
  std::vector<Listed> entries;
  std::size_t next = 0;    // the entry to visit next
  std::string rel;         // its path below the root, components joined with "/"
  std::wstring wide_name;  // its name in its parent; empty for the root
  FileIdentity identity;   // which directory it is, so that the one reopened can be told
};

bool Vanished(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The entries of the directory open on dir in ascending byte order of their UTF-8 names;
// false with the error code when reading failed.
bool List(HANDLE dir, std::vector<Listed>& entries, DWORD& error) {
  alignas(8) unsigned char buffer[64 * 1024];
  for (;;) {
    if (!GetFileInformationByHandleEx(dir, FileIdBothDirectoryInfo, buffer, sizeof buffer)) {
      error = GetLastError();
      if (error == ERROR_NO_MORE_FILES) break;
      return false;
    }
    for (std::size_t at = 0;;) {
      const auto* info = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
      const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") {
        entries.push_back(Listed{Narrow(name), std::wstring(name), info->FileAttributes,
                                 info->EndOfFile.QuadPart,
                                 FILETIME{info->LastWriteTime.LowPart,
                                          static_cast<DWORD>(info->LastWriteTime.HighPart)}});
      }
      if (info->NextEntryOffset == 0) break;
      at += info->NextEntryOffset;
    }
  }
  // std::string compares as unsigned bytes, which is Go's order of names.
  std::sort(entries.begin(), entries.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return true;
}

// Walks without recursion, so that no depth can exhaust the stack; levels_ holds the
// directories from the root down to the one whose entries are being visited. The root and
// the levels from first_open_ on are open; those in between are closed.
class Walker {
 public:
  Walker(const std::string& root, const WalkVisitor& visit) : root_(root), visit_(visit) {}

  Result<void> Run() {
    // The root is opened following links: a managed directory reached through a link is
    // walked like any other.
    OwnedHandle root(CreateFileW(Widen(root_).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!root.valid()) return WindowsError("open", root_, GetLastError());
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(root.get(), &info)) {
      return WindowsError("open", root_, GetLastError());
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      return WindowsError("open", root_, ERROR_DIRECTORY);
    }
    if (auto entered = Enter(std::move(root), L"", ""); !entered.ok()) return entered;
    while (!levels_.empty()) {
      Level& level = levels_.back();
      if (level.next == level.entries.size()) {
        Leave();
        continue;
      }
      const Listed& entry = level.entries[level.next++];
      // levels_ is a deque: entering a subdirectory leaves level and entry where they are.
      if (auto visited = Visit(level, entry); !visited.ok()) return visited;
    }
    return Ok();
  }

 private:
  // The joined path of rel below the root, as Go's filepath.Join writes it.
  std::string Joined(const std::string& rel) const {
    return rel.empty() ? root_ : JoinPath(root_, rel);
  }

  static std::string RelOf(const Level& parent, const std::string& name) {
    return parent.rel.empty() ? name : parent.rel + "/" + name;
  }

  std::size_t OpenLevels() const { return 1 + levels_.size() - first_open_; }

  // Reads the directory open on dir and makes it the deepest level.
  Result<void> Enter(OwnedHandle dir, std::wstring wide_name, std::string rel) {
    Level level;
    if (!IdentityOf(dir.get(), level.identity)) {
      return WindowsError("open", Joined(rel), GetLastError());
    }
    DWORD error = 0;
    if (!List(dir.get(), level.entries, error)) {
      return WindowsError("readdirent", Joined(rel), error);
    }
    level.dir = std::move(dir);
    level.rel = std::move(rel);
    level.wide_name = std::move(wide_name);
    levels_.push_back(std::move(level));
    return Ok();
  }

  Result<void> Visit(const Level& level, const Listed& entry) {
    const std::string rel = RelOf(level, entry.name);
    DWORD tag = 0;
    DWORD attributes = entry.attributes;
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // The listing does not say reliably which kind of reparse point it is: the entry itself
      // is opened, not what it leads to, and asked.
      RelativeOpen opened = OpenRelative(level.dir.get(), entry.wide_name, 0, OpenKind::kAny);
      if (opened.error == ERROR_CANT_ACCESS_FILE) {
        tag = IO_REPARSE_TAG_SYMLINK;  // refused because it is a link
      } else if (opened.error != 0) {
        if (Vanished(opened.error)) return Ok();  // removed since it was listed
        return WindowsError("lstat", Joined(rel), opened.error);
      } else if (!AttributesAndTag(opened.handle.get(), attributes, tag)) {
        return WindowsError("lstat", Joined(rel), GetLastError());
      }
    }
    const FileFacts facts = FactsFromAttributes(attributes, tag, entry.size, entry.last_write);
    if (facts.kind == FileKind::kDirectory) {
      if (OpenLevels() >= kMaxOpenLevels) CloseShallowest();
      // A directory swapped for a link after listing is not entered.
      RelativeOpen opened =
          OpenRelative(level.dir.get(), entry.wide_name, FILE_LIST_DIRECTORY, OpenKind::kDirectory);
      if (opened.error != 0) {
        if (Vanished(opened.error)) return Ok();
        return WindowsError("open", Joined(rel), opened.error);
      }
      return Enter(std::move(opened.handle), entry.wide_name, rel);
    }
    const std::string path = Joined(rel);
    const std::string_view name = std::string_view(rel).substr(rel.size() - entry.name.size());
    visit_(WalkEntry{path, rel, name, facts});
    return Ok();
  }

  void CloseShallowest() {
    levels_[first_open_].dir.Reset();
    ++first_open_;
  }

  // Done with the deepest level: back up to its parent, reopened when it was closed.
  void Leave() {
    // The root is never closed; a level below it may have been.
    if (levels_.size() >= 3 && levels_.size() - 2 < first_open_) Reopen(levels_.size() - 2);
    levels_.pop_back();
    first_open_ = std::min(first_open_, std::max<std::size_t>(levels_.size(), 1));
  }

  // Opens the closed level at depth again: as the parent of the level below it, which is open
  // and may have moved with what it holds, else by its names from the root without following
  // links. Either way it must be the directory walked before: when it is no longer where it
  // was walked, or cannot be opened, what it had left to visit is left out, as an entry that
  // disappears is.
  void Reopen(std::size_t depth) {
    first_open_ = depth;
    if (OwnedHandle parent = ParentOf(levels_[depth + 1].dir.get()); IsLevel(parent, depth)) {
      levels_[depth].dir = std::move(parent);
      return;
    }
    OwnedHandle current;
    for (std::size_t at = 1; at <= depth; ++at) {
      const HANDLE from = at == 1 ? levels_[0].dir.get() : current.get();
      RelativeOpen opened =
          OpenRelative(from, levels_[at].wide_name, FILE_LIST_DIRECTORY, OpenKind::kDirectory);
      if (opened.error != 0 || !IsLevel(opened.handle, at)) {
        levels_[depth].next = levels_[depth].entries.size();
        return;
      }
      current = std::move(opened.handle);
    }
    levels_[depth].dir = std::move(current);
  }

  bool IsLevel(const OwnedHandle& dir, std::size_t depth) const {
    FileIdentity identity;
    return dir.valid() && IdentityOf(dir.get(), identity) && identity == levels_[depth].identity;
  }

  // The directory that holds the one open on child where it is now, found by the child's
  // current path (Windows has no ".." relative to a handle); none when it cannot be opened.
  static OwnedHandle ParentOf(HANDLE child) {
    if (child == INVALID_HANDLE_VALUE || child == nullptr) return OwnedHandle();
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
      const DWORD length =
          GetFinalPathNameByHandleW(child, path.data(), static_cast<DWORD>(path.size()), 0);
      if (length == 0) return OwnedHandle();
      if (length < path.size()) {
        path.resize(length);
        break;
      }
      path.resize(length);
    }
    const std::size_t separator = path.find_last_of(L'\\');
    if (separator == std::wstring::npos) return OwnedHandle();
    path.resize(separator);
    // Links on the way are followed here: the identity check, not the path, decides.
    return OwnedHandle(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  }

  const std::string& root_;
  const WalkVisitor& visit_;
  std::deque<Level> levels_;
  std::size_t first_open_ = 1;  // levels below the root and above this one are closed
};

}  // namespace

Result<FileFacts> StatFacts(const std::string& path) {
  OwnedHandle file(CreateFileW(Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return WindowsError("stat", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return WindowsError("stat", path, GetLastError());
  }
  const std::int64_t size =
      static_cast<std::int64_t>((std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  // Links were followed: what was reached is no link.
  return FactsFromAttributes(info.dwFileAttributes & ~DWORD{FILE_ATTRIBUTE_REPARSE_POINT}, 0, size,
                             info.ftLastWriteTime);
}

Result<void> WalkTree(const std::string& root, const WalkVisitor& visit) {
  return Walker(root, visit).Run();
}

}  // namespace orvo::platform
