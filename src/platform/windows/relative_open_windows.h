// Opening one name inside a directory held open, never following a reparse point on it: the
// Windows counterpart of openat with O_NOFOLLOW.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string_view>

#include "platform/windows/handle_windows.h"

namespace orvo::platform {

// A handle, or the Win32 error code of why none was opened.
struct RelativeOpen {
  OwnedHandle handle;
  DWORD error = 0;
};

enum class OpenKind { kDirectory, kFile, kAny };

// Opens (or, with create, makes anew; an existing name fails with ERROR_ALREADY_EXISTS) the
// single name inside the directory parent, through NtCreateFile with parent as the root
// directory of the name. A reparse point named is opened itself (FILE_OPEN_REPARSE_POINT),
// never what it leads to; a symbolic link or junction fails with ERROR_CANT_ACCESS_FILE
// whatever kind was asked. A name that holds a separator, or is "." or "..", fails with
// ERROR_INVALID_NAME: each component is opened on its own. create_security (for kDirectory
// and kFile) is the security descriptor of what is made.
RelativeOpen OpenRelative(HANDLE parent, std::wstring_view name, ACCESS_MASK access, OpenKind kind,
                          bool create = false, PSECURITY_DESCRIPTOR create_security = nullptr);

// Whether a reparse tag makes its file a link, as Go's os.Lstat on Windows decides: symbolic
// links and junctions (mount points) are; other reparse points are the files they are.
bool IsLinkReparseTag(DWORD tag);

// The attributes and reparse tag of an open file (the tag is 0 unless it is a reparse point);
// false when they cannot be read.
bool AttributesAndTag(HANDLE file, DWORD& attributes, DWORD& tag);

// Which file an open handle is: volume serial number and file index.
struct FileIdentity {
  DWORD volume = 0;
  std::uint64_t index = 0;
  bool operator==(const FileIdentity&) const = default;
};
bool IdentityOf(HANDLE file, FileIdentity& identity);

}  // namespace orvo::platform
