#include <windows.h>

#include <winioctl.h>
#include <winternl.h>
// windows.h makes ReplaceFile a macro for ReplaceFileA: the seam's member keeps its own name.
#undef ReplaceFile

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "platform/crypto.h"
#include "platform/deploy_fs.h"
#include "platform/paths.h"
#include "platform/windows/directory_security_windows.h"
#include "platform/windows/handle_windows.h"
#include "platform/windows/link_walk_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/relative_open_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr ACCESS_MASK kDirectoryAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE;
constexpr int kTempNameAttempts = 100;
constexpr std::size_t kTempSuffixLength = 12;

// FILE_RENAME_INFO's flags (Windows 10 1809 and later); older headers lack the last one.
constexpr DWORD kRenameReplaceIfExists = 0x1;
constexpr DWORD kRenamePosixSemantics = 0x2;
constexpr DWORD kRenameIgnoreReadOnly = 0x40;

// The path itself, not what a link there leads to.
OwnedHandle OpenWithoutFollowing(const std::string& path, ACCESS_MASK access) {
  return OwnedHandle(CreateFileW(Widen(path).c_str(), access, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                 nullptr));
}

// Go's os.Lstat on Windows, as far as the walk needs it.
LinkLook LookWithoutFollowing(const std::string& path) {
  LinkLook look;
  const OwnedHandle file = OpenWithoutFollowing(path, FILE_READ_ATTRIBUTES);
  DWORD attributes = 0;
  DWORD tag = 0;
  if (!file.valid() || !AttributesAndTag(file.get(), attributes, tag)) {
    look.error = GetLastError();
    return look;
  }
  look.is_link = IsLinkReparseTag(tag);
  look.is_directory = !look.is_link && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return look;
}

// Go's os.Readlink on Windows.
LinkText ReadLinkAt(const std::string& path) {
  LinkText link;
  const OwnedHandle file = OpenWithoutFollowing(path, 0);
  if (!file.valid()) {
    link.error = GetLastError();
    return link;
  }
  std::vector<unsigned char> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD returned = 0;
  if (!DeviceIoControl(file.get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(),
                       static_cast<DWORD>(data.size()), &returned, nullptr)) {
    link.error = GetLastError();
    return link;
  }
  // Another kind of reparse point is no link: Go answers ENOENT, Windows' file-not-found.
  if (!LinkTextFromReparseData(data.data(), returned, link.text)) link.error = ERROR_FILE_NOT_FOUND;
  return link;
}

// The last component of path as the file system stores its name (Go's normBase).
Result<std::string> StoredName(const std::string& path) {
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(Widen(path).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return Error{WindowsErrorText(GetLastError())};
  FindClose(search);
  return Narrow(found.cFileName);
}

const LinkWalkSystem& FileSystem() {
  static const LinkWalkSystem system{&LookWithoutFollowing, &ReadLinkAt};
  return system;
}

// Where a path leads with its links resolved, in the form EvalSymlinks gives.
struct Resolution {
  LinkWalk walk;
  std::optional<Error> error;  // a failure to normalize what the walk found
  bool ok() const { return walk.stop == LinkWalk::Stop::kNone && !error; }
};

Resolution Resolve(const std::string& path) {
  Resolution resolution{WalkLinks(path, FileSystem()), std::nullopt};
  if (resolution.walk.stop != LinkWalk::Stop::kNone) return resolution;
  auto normal = NormalizeCase(resolution.walk.resolved, &StoredName);
  if (normal.ok()) {
    resolution.walk.resolved = std::move(*normal);
  } else {
    resolution.error = normal.error();
  }
  return resolution;
}

// Go's invented errnos on Windows keep their Unix texts.
Error InventedError(std::string_view op, std::string_view path, std::string_view text) {
  std::string message(op);
  message.append(" ").append(path).append(": ").append(text);
  return Error{std::move(message)};
}

// The failure of an open below the root. Such opens follow no reparse point, so a link there
// appeared after the lookup had found none.
Error BeneathFailure(std::string_view op, std::string_view path, DWORD error) {
  if (error == ERROR_CANT_ACCESS_FILE) return InventedError(op, path, "a link appeared on the way");
  return WindowsError(op, path, error);
}

// The open's failure when the walk to the file's directory stopped.
Error WalkFailure(std::string_view op, std::string_view path, const Resolution& resolution) {
  if (resolution.error) return *resolution.error;
  switch (resolution.walk.stop) {
    case LinkWalk::Stop::kNotDirectory:
      return InventedError(op, path, "not a directory");
    case LinkWalk::Stop::kTooManyLinks:
      return InventedError(op, path, "too many levels of symbolic links");
    default:
      return WindowsError(op, path, resolution.walk.system_error);
  }
}

std::string_view LastName(std::string_view below) {
  const std::size_t separator = below.rfind('\\');
  return separator == std::string_view::npos ? below : below.substr(separator + 1);
}

std::string JoinBelow(std::string_view below, std::string_view name) {
  std::string joined(below);
  if (!joined.empty()) joined.push_back('\\');
  joined.append(name);
  return joined;
}

// ".orvo-tmp-" and random letters and digits: no extension, so the inventory never lists a
// half-written file as a script.
Result<std::string> TempName() {
  static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  auto random = RandomBytes(kTempSuffixLength);
  if (!random.ok()) return random.error();
  std::string name = ".orvo-tmp-";
  for (const unsigned char byte : *random) name.push_back(kAlphabet[byte % 36]);
  return name;
}

// 0 or the Win32 error code.
DWORD SetAttributes(HANDLE file, DWORD attributes) {
  FILE_BASIC_INFO info{};  // zero times: left as they are
  info.FileAttributes = attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
  return SetFileInformationByHandle(file, FileBasicInfo, &info, sizeof info) ? 0 : GetLastError();
}

// Marks the open file for deletion when its last handle closes; 0 or the Win32 error code.
DWORD DeleteOnClose(HANDLE file) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  return SetFileInformationByHandle(file, FileDispositionInfo, &info, sizeof info) ? 0
                                                                                   : GetLastError();
}

// The rename's two information classes: the first known to every Windows, the second (with
// flags in place of ReplaceIfExists) from Windows 10 1607 on.
enum class RenameKind { kClassic, kWithFlags };

// Renames the open file to name inside the directory dir: RootDirectory makes the system look
// the name up from that handle, so no path swap can carry the file elsewhere. Called through
// NtSetInformationFile, which SetFileInformationByHandle(FileRenameInfo) wraps on Windows:
// Wine's wrapper turns the name into a full path of the working directory and so fails with
// a RootDirectory. 0 or the Win32 error code.
DWORD RenameInto(HANDLE file, HANDLE dir, const std::wstring& name, RenameKind kind, DWORD flags) {
  // FILE_RENAME_INFORMATION, laid out as FILE_RENAME_INFO.
  const std::size_t name_bytes = name.size() * sizeof(wchar_t);
  std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  // The first member is ReplaceIfExists (a BOOLEAN) for the classic class and Flags (a DWORD)
  // for the other: both start at the first byte.
  if (kind == RenameKind::kClassic) {
    const BOOLEAN replace = TRUE;
    std::memcpy(buffer.data(), &replace, sizeof replace);
  } else {
    std::memcpy(buffer.data(), &flags, sizeof flags);
  }
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<DWORD>(name_bytes);
  std::memcpy(info->FileName, name.data(), name_bytes);
  constexpr auto kFileRenameInformation = static_cast<FILE_INFORMATION_CLASS>(10);
  constexpr auto kFileRenameInformationEx = static_cast<FILE_INFORMATION_CLASS>(65);
  IO_STATUS_BLOCK status_block{};
  const NTSTATUS status = NtSetInformationFile(
      file, &status_block, buffer.data(), static_cast<ULONG>(buffer.size()),
      kind == RenameKind::kClassic ? kFileRenameInformation : kFileRenameInformationEx);
  return status < 0 ? RtlNtStatusToDosError(status) : 0;
}

// The answers of a system that does not know the rename with flags, or one of its flags.
bool RenameExUnsupported(DWORD error) {
  return error == ERROR_INVALID_PARAMETER || error == ERROR_INVALID_FUNCTION ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_CALL_NOT_IMPLEMENTED;
}

// A temporary file being written in a directory held open: removed again unless it was renamed
// into place. Removed by its handle, never by its name.
class TempFile {
 public:
  explicit TempFile(HANDLE dir) : dir_(dir) {}
  ~TempFile() {
    if (!file_.valid() || kept_) return;
    // A read-only file cannot be deleted: the attribute goes first.
    SetAttributes(file_.get(), FILE_ATTRIBUTE_NORMAL);
    DeleteOnClose(file_.get());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  // Creates a new file with a fresh name and the access rules its directory passes on;
  // 0 or the Win32 error code.
  DWORD Create() {
    for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
      auto name = TempName();
      if (!name.ok()) return ERROR_GEN_FAILURE;
      RelativeOpen opened =
          OpenRelative(dir_, Widen(*name), GENERIC_WRITE | DELETE, OpenKind::kFile, true);
      if (opened.error == 0) {
        file_ = std::move(opened.handle);
        return 0;
      }
      if (opened.error != ERROR_ALREADY_EXISTS && opened.error != ERROR_FILE_EXISTS) {
        return opened.error;
      }
    }
    return ERROR_ALREADY_EXISTS;
  }

  HANDLE get() const { return file_.get(); }

  // After a successful rename the file belongs to the target's name.
  void Keep() { kept_ = true; }

 private:
  HANDLE dir_;
  OwnedHandle file_;
  bool kept_ = false;
};

// 0 or the Win32 error code.
DWORD WriteAll(HANDLE file, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 20));
    DWORD written = 0;
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) return GetLastError();
    data.remove_prefix(written);
  }
  return 0;
}

}  // namespace

bool IsSymlink(const std::string& path) {
  const LinkLook look = LookWithoutFollowing(path);
  return look.error == 0 && look.is_link;
}

Result<std::string> EvalSymlinks(const std::string& path) {
  Resolution resolution = Resolve(path);
  if (resolution.error) return *resolution.error;
  if (resolution.walk.stop != LinkWalk::Stop::kNone) return LinkWalkError(resolution.walk);
  return std::move(resolution.walk.resolved);
}

struct ContainedDir::State {
  OwnedHandle root;
  std::string root_path;  // as given: error texts name paths below it
  std::string real_root;  // root_path resolved as EvalSymlinks resolves it

  // The path below the root, without links, that resolved (a path as EvalSymlinks gives it)
  // names; "" for the root itself, nothing when it lies outside.
  std::optional<std::string> Below(const std::string& resolved) const {
    if (resolved == real_root) return std::string();
    // A root such as "C:\" ends in its separator already.
    const std::size_t prefix = real_root.ends_with('\\') ? real_root.size() - 1 : real_root.size();
    if (resolved.size() <= prefix + 1 || resolved.compare(0, prefix, real_root, 0, prefix) != 0 ||
        resolved[prefix] != '\\') {
      return std::nullopt;
    }
    return resolved.substr(prefix + 1);
  }

  // Opens the directory below (a path below the root, without links) one component at a time
  // from the root's handle, following no reparse point.
  RelativeOpen OpenDirectory(const std::string& below) const {
    RelativeOpen current;
    HANDLE duplicate = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), root.get(), GetCurrentProcess(), &duplicate, 0, FALSE,
                         DUPLICATE_SAME_ACCESS)) {
      current.error = GetLastError();
      return current;
    }
    current.handle.Reset(duplicate);
    for (const std::string_view name : PathComponents(below)) {
      RelativeOpen next =
          OpenRelative(current.handle.get(), Widen(name), kDirectoryAccess, OpenKind::kDirectory);
      if (next.error != 0) return next;
      current = std::move(next);
    }
    return current;
  }

  Error Outside(std::string_view op, std::string_view path) const {
    return InventedError(op, path, "resolves outside " + root_path);
  }
};

ContainedDir::ContainedDir(std::unique_ptr<State> state) : state_(std::move(state)) {}
ContainedDir::ContainedDir(ContainedDir&&) noexcept = default;
ContainedDir& ContainedDir::operator=(ContainedDir&&) noexcept = default;
ContainedDir::~ContainedDir() = default;

Result<ContainedDir> ContainedDir::Open(const std::string& root) {
  auto state = std::make_unique<State>();
  // Followed if root is a link; shared so that others may work in the directory beside it.
  state->root.Reset(CreateFileW(Widen(root).c_str(), kDirectoryAccess | FILE_READ_ATTRIBUTES,
                                kShareAll, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                                nullptr));
  if (!state->root.valid()) return WindowsError("open", root, GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(state->root.get(), &info)) {
    return WindowsError("open", root, GetLastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    return WindowsError("open", root, ERROR_DIRECTORY);
  }
  auto real_root = EvalSymlinks(root);
  if (!real_root.ok()) return real_root.error();
  state->root_path = root;
  state->real_root = std::move(*real_root);
  return ContainedDir(std::move(state));
}

// Windows has no permission bits: every directory made here gets the managed directory's
// protected DACL (directory_security_windows.h), whatever mode asks for.
Result<void> ContainedDir::MakeDirs(std::string_view rel, unsigned /*mode*/) {
  const std::string clean = CleanPath(rel);
  if (clean == ".") return Ok();
  auto security = ManagedDirectorySecurity::Make();
  if (!security.ok()) return security.error();
  std::string path = state_->root_path;  // as named, for the error texts
  std::string below;                     // where path leads, below the root
  bool missing = false;
  for (const std::string_view name : PathComponents(clean)) {
    path = JoinPath(path, name);
    if (!missing) {
      const Resolution resolution = Resolve(path);
      if (resolution.ok()) {
        if (!resolution.walk.is_directory) return InventedError("mkdir", path, "not a directory");
        auto inside = state_->Below(resolution.walk.resolved);
        if (!inside) return state_->Outside("mkdir", path);
        below = std::move(*inside);
        continue;
      }
      // As Go's os.MkdirAll: whatever stopped the lookup, making the directory tells why.
      missing = true;
    }
    const RelativeOpen parent = state_->OpenDirectory(below);
    if (parent.error != 0) return BeneathFailure("mkdir", path, parent.error);
    const std::wstring wide_name = Widen(name);
    // Made with the managed rules, then opened again to set them: Wine ignores a descriptor
    // given at creation, and refuses more than listing access on the handle that creates.
    const RelativeOpen made = OpenRelative(parent.handle.get(), wide_name, FILE_LIST_DIRECTORY,
                                           OpenKind::kDirectory, true, security->descriptor());
    if (made.error != 0) {
      const RelativeOpen existing =
          OpenRelative(parent.handle.get(), wide_name, FILE_TRAVERSE, OpenKind::kDirectory);
      if (existing.error != 0) return WindowsError("mkdir", path, made.error);
    } else {
      const RelativeOpen rules = OpenRelative(parent.handle.get(), wide_name,
                                              WRITE_DAC | READ_CONTROL, OpenKind::kDirectory);
      const DWORD error = rules.error != 0 ? rules.error : security->ApplyTo(rules.handle.get());
      if (error != 0) {
        // A directory without its rules is not left behind: the next attempt makes it again.
        const RelativeOpen doomed =
            OpenRelative(parent.handle.get(), wide_name, DELETE, OpenKind::kDirectory);
        if (doomed.error == 0) DeleteOnClose(doomed.handle.get());
        return WindowsError("mkdir", path, error);
      }
    }
    below = JoinBelow(below, name);
  }
  return Ok();
}

Result<void> ContainedDir::ReplaceFile(std::string_view rel, std::string_view content,
                                       const ReplaceModes& modes) {
  const std::string clean = CleanPath(rel);
  const std::string path = JoinPath(state_->root_path, clean);
  if (clean == ".") return InventedError("open", path, "is a directory");

  // Where the file goes: its directory below the root, without links, and its name there.
  std::string below_dir;
  std::string name;
  if (IsSymlink(path)) {
    auto resolved = EvalSymlinks(path);
    if (!resolved.ok()) return resolved.error();
    auto inside = state_->Below(*resolved);
    if (!inside) return state_->Outside("open", path);
    if (inside->empty()) return InventedError("open", path, "is a directory");  // the root
    name = LastName(*inside);
    below_dir = inside->substr(0, inside->size() - name.size());
    if (!below_dir.empty()) below_dir.pop_back();
  } else {
    const Resolution resolution = Resolve(DirOf(path));
    if (!resolution.ok()) return WalkFailure("open", path, resolution);
    if (!resolution.walk.is_directory) return InventedError("open", path, "not a directory");
    auto inside = state_->Below(resolution.walk.resolved);
    if (!inside) return state_->Outside("open", path);
    below_dir = std::move(*inside);
    name = LastName(clean);
  }
  const std::wstring wide_name = Widen(name);

  const RelativeOpen dir = state_->OpenDirectory(below_dir);
  if (dir.error != 0) return BeneathFailure("open", path, dir.error);
  bool existing = false;
  DWORD existing_attributes = 0;
  {
    const RelativeOpen target = OpenRelative(dir.handle.get(), wide_name, 0, OpenKind::kAny);
    DWORD attributes = 0;
    DWORD tag = 0;
    if (target.error == 0 && AttributesAndTag(target.handle.get(), attributes, tag)) {
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return InventedError("open", path, "is a directory");
      }
      existing = true;
      existing_attributes = attributes;
    } else if (target.error != 0 && target.error != ERROR_FILE_NOT_FOUND) {
      return BeneathFailure("open", path, target.error);
    }
  }

  const bool existing_read_only = (existing_attributes & FILE_ATTRIBUTE_READONLY) != 0;

  TempFile temp(dir.handle.get());
  if (const DWORD error = temp.Create(); error != 0) return BeneathFailure("open", path, error);
  if (const DWORD error = WriteAll(temp.get(), content); error != 0) {
    return WindowsError("write", path, error);
  }
  if (!FlushFileBuffers(temp.get())) return WindowsError("sync", path, GetLastError());

  // Windows keeps no permission bits, only the read-only attribute: a mode without the
  // owner's write bit is read-only. A failure to set it is not reported, as a failure to set
  // the mode is not on Linux.
  const bool read_only = modes.forced ? (*modes.forced & 0200) == 0
                         : existing   ? existing_read_only
                                      : (modes.new_file & 0200) == 0;
  if (read_only) SetAttributes(temp.get(), FILE_ATTRIBUTE_READONLY);

  // Replacing a file that others hold open, and one that is read-only, needs the rename's
  // POSIX semantics (Windows 10 1809 on). Without them the read-only attribute is taken off
  // the target first, and put back if the rename fails.
  DWORD error = RenameInto(temp.get(), dir.handle.get(), wide_name, RenameKind::kWithFlags,
                           kRenameReplaceIfExists | kRenamePosixSemantics | kRenameIgnoreReadOnly);
  if (error != 0 && RenameExUnsupported(error)) {
    if (existing_read_only) {
      // Closed again before the rename, which without POSIX semantics refuses to replace a
      // file that anyone holds open.
      const RelativeOpen target =
          OpenRelative(dir.handle.get(), wide_name, FILE_WRITE_ATTRIBUTES, OpenKind::kFile);
      if (target.error == 0) {
        SetAttributes(target.handle.get(), existing_attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
      }
    }
    error = RenameInto(temp.get(), dir.handle.get(), wide_name, RenameKind::kClassic, 0);
    if (error != 0 && existing_read_only) {
      RelativeOpen target =
          OpenRelative(dir.handle.get(), wide_name, FILE_WRITE_ATTRIBUTES, OpenKind::kFile);
      if (target.error == 0) SetAttributes(target.handle.get(), existing_attributes);
    }
  }
  if (error != 0) return WindowsError("rename", path, error);
  temp.Keep();
  // The directory is not flushed: NTFS journals the rename itself (and FlushFileBuffers would
  // need the directory opened for writing).
  return Ok();
}

}  // namespace orvo::platform
