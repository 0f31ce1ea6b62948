// The agent's log as a file, for a service, which has no standard error: the same lines,
// appended, the file size-capped with one previous file kept, readable by administrators only.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>

#include "base/result.h"
#include "platform/windows/handle_windows.h"

namespace orvo::platform {

// A protected DACL, nothing inherited from the folder: full control for SY (LocalSystem, the
// account the service runs as) and BA (Administrators), nothing for anybody else, since the
// lines name paths and hosts.
inline constexpr wchar_t kLogFileSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)";

// When a line would take the file past this size, the file becomes PATH.1 (the one before is
// dropped) and a new file starts with the line.
inline constexpr std::uint64_t kLogFileCap = 10 * 1024 * 1024;

// An output stream for the Logger. Each flush writes what came since the last one with one
// append (the Logger flushes after every line and serializes its writes). The stream never
// turns bad: a write that fails loses its line, and the next line opens the file anew.
class LogFile {
 public:
  // Opens (or creates) the file at path, which must be in an existing folder, and gives it
  // kLogFileSddl's DACL: at creation, and set on a file that was already there.
  static Result<std::unique_ptr<LogFile>> Open(const std::string& path,
                                               std::uint64_t cap = kLogFileCap);

  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;
  ~LogFile();

  std::ostream& stream() { return stream_; }
  // The descriptor every file of this log is created with (kLogFileSddl).
  PSECURITY_DESCRIPTOR descriptor() const { return buffer_.descriptor; }

 private:
  class Buffer : public std::streambuf {
   public:
    std::wstring path;
    std::wstring previous_path;
    std::uint64_t cap = 0;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    OwnedHandle file;
    std::uint64_t size = 0;
    std::string pending;

    // Opens the file at path for appending, creating it when missing; 0 or the Win32 error.
    DWORD OpenFile();

   protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override;
    int_type overflow(int_type c) override;
    int sync() override;

   private:
    void MoveToPrevious();
  };

  LogFile() : stream_(&buffer_) {}

  Buffer buffer_;
  std::ostream stream_;
};

}  // namespace orvo::platform
