// Files that hold secrets or opened bodies: created readable by their owner only.
#pragma once

#include <fstream>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::devserver {

// Creates the file, which must not exist yet, with the given permission bits and writes
// content. The file is written in a fresh directory only the owner may enter and then linked
// to path, so nobody else can open it at any moment, not even while it is empty. A link at
// path is not followed. Errors: "create PATH: file exists", "write PATH: ...".
Result<void> WriteNewFile(const std::string& path, std::string_view content, unsigned mode);

// Fails unless path names a regular file that neither its group nor others may read or write:
// "PATH is readable by group or others (mode 0644); run: chmod 600 PATH".
Result<void> CheckOwnerOnly(const std::string& path);

// A file that lines are appended to; created with mode 0600 when missing. Each Append reaches
// the file before it returns. Not safe for concurrent use: callers serialise their appends.
class AppendFile {
 public:
  static Result<AppendFile> Open(const std::string& path);

  Result<void> Append(std::string_view text);
  const std::string& path() const { return path_; }

 private:
  AppendFile(std::string path, std::ofstream out) : path_(std::move(path)), out_(std::move(out)) {}

  std::string path_;
  std::ofstream out_;
};

}  // namespace orvo::devserver
