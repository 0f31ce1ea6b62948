// The rules of resolving links on a Windows path, as Go's filepath.EvalSymlinks on Windows
// applies them, kept apart from the file system they look at so that they can be checked on
// canned answers (Wine makes no links).
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::platform {

// What looking at one path without following it found.
struct LinkLook {
  DWORD error = 0;  // the Win32 error code of why it could not be looked at, else 0
  bool is_link = false;
  bool is_directory = false;
};

// The target text of a link, or the Win32 error code of why it cannot be read.
struct LinkText {
  std::string text;
  DWORD error = 0;
};

// How the walk looks at the file system.
struct LinkWalkSystem {
  std::function<LinkLook(const std::string& path)> look;
  std::function<LinkText(const std::string& path)> read_link;
};

// How far a walk of the links on a path got: where the path leads, or what stopped it.
struct LinkWalk {
  enum class Stop {
    kNone,            // resolved is set
    kLookFailed,      // failed_path could not be looked at: system_error says why
    kReadLinkFailed,  // the link at failed_path could not be read: system_error says why
    kNotDirectory,    // a component other than the last is a file
    kTooManyLinks,    // more than 255 links met
  };
  Stop stop = Stop::kNone;
  std::string resolved;      // cleaned, when stop is kNone
  bool is_directory = true;  // what resolved names, when stop is kNone
  DWORD system_error = 0;
  std::string failed_path;
};

// Go's walkSymlinks step for step, with Windows' volume names: "." is skipped (a "." right
// after the volume is looked at: on Windows it may be a link, used when its target is
// absolute); ".." drops the last resolved component, kept when there is none to drop; a link's
// target replaces the link and the rest of the path follows it: a target with a volume name
// restarts from that volume, one starting with a separator from the separator, a relative one
// from the link's directory.
LinkWalk WalkLinks(const std::string& path, const LinkWalkSystem& system);

// The error text of a walk that stopped, for the op "lstat"/"readlink" shapes of EvalSymlinks.
Error LinkWalkError(const LinkWalk& walk);

// Go's toNorm on Windows: the clean path with the drive letter upper-cased and each component
// (up to a ".." that is kept) written as the file system stores its name, which normal_base
// gives for a path (FindFirstFileW). So two spellings of one file become one text. Fails with
// normal_base's error text.
Result<std::string> NormalizeCase(
    const std::string& path,
    const std::function<Result<std::string>(const std::string& path)>& normal_base);

// The target text of a symbolic link or junction from its reparse data (what
// FSCTL_GET_REPARSE_POINT returns), as Go's os.Readlink on Windows reads it: the substitute
// name, as stored for a relative symbolic link, else with "\??\" dropped before a drive
// letter and "\??\UNC\" turned into "\\". false for another kind of reparse point or data
// too short for what it says it holds.
bool LinkTextFromReparseData(const unsigned char* data, std::size_t size, std::string& text);

}  // namespace orvo::platform
