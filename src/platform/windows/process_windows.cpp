#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unicode.h"
#include "encoding/hex.h"
#include "platform/crypto.h"
#include "platform/process.h"
#include "platform/windows/command_line_windows.h"
#include "platform/windows/handle_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Longer timeouts are cut to this, so the deadline stays within the clock's range.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 100);
// The exit code a killed tree's processes get: the code Go's Process.Kill gives on Windows.
constexpr UINT kKilledExitCode = 1;
constexpr DWORD kPipeBufferSize = 65536;

ProcessResult StartFailure(std::string text) {
  ProcessResult result;
  result.start_error = std::move(text);
  return result;
}

std::optional<std::wstring> Variable(const wchar_t* name) {
  std::wstring value(256, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool HasSeparator(std::wstring_view path) {
  return path.find_first_of(L":\\/") != std::wstring_view::npos;
}

// A drive letter and a separator, or a UNC name, as Go's filepath.IsAbs reads a Windows path.
bool IsAbsolute(std::wstring_view path) {
  const auto separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) return true;
  return path.size() >= 3 && path[1] == L':' && separator(path[2]);
}

// Exists and is not a directory, as Go's exec package checks a candidate on Windows.
bool IsFile(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The extensions to try, from PATHEXT lower-cased, each with its dot; Go's four when unset.
std::vector<std::wstring> ExecutableExtensions() {
  const std::optional<std::wstring> listed = Variable(L"PATHEXT");
  if (!listed || listed->empty()) return {L".com", L".exe", L".bat", L".cmd"};
  std::vector<std::wstring> extensions;
  std::wstring_view rest = *listed;
  for (;;) {
    const std::size_t semicolon = rest.find(L';');
    std::wstring extension(rest.substr(0, semicolon));
    for (wchar_t& c : extension) {
      if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    if (!extension.empty()) {
      if (extension.front() != L'.') extension.insert(extension.begin(), L'.');
      extensions.push_back(std::move(extension));
    }
    if (semicolon == std::wstring_view::npos) break;
    rest.remove_prefix(semicolon + 1);
  }
  return extensions;
}

// The file itself when its name has an extension, else the first name + extension that exists,
// as Go's findExecutable does on Windows.
std::optional<std::wstring> FindExecutable(const std::wstring& file,
                                           const std::vector<std::wstring>& extensions) {
  const std::size_t dot = file.rfind(L'.');
  const std::size_t last_separator = file.find_last_of(L":\\/");
  const bool has_extension =
      dot != std::wstring::npos && (last_separator == std::wstring::npos || last_separator < dot);
  if ((extensions.empty() || has_extension) && IsFile(file)) return file;
  for (const std::wstring& extension : extensions) {
    if (IsFile(file + extension)) return file + extension;
  }
  return std::nullopt;
}

// The entries of PATH split at ';' outside double quotes, the quotes removed, as Go's
// filepath.SplitList does on Windows.
std::vector<std::wstring> SplitSearchPath(std::wstring_view list) {
  std::vector<std::wstring> entries;
  if (list.empty()) return entries;
  std::wstring entry;
  bool quoted = false;
  for (const wchar_t c : list) {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L';' && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
    } else {
      entry.push_back(c);
    }
  }
  entries.push_back(std::move(entry));
  return entries;
}

std::wstring JoinPath(const std::wstring& dir, const std::wstring& name) {
  if (dir.empty()) return name;
  if (dir.back() == L'\\' || dir.back() == L'/') return dir + name;
  return dir + L'\\' + name;
}

// The program a name without a separator names, as Go's exec.LookPath finds it on Windows
// since Go 1.19: the current directory first, then each PATH entry, each tried with the
// PATHEXT extensions. A match in the current directory or under a relative PATH entry is
// refused ("cannot run executable found relative to current directory"), so that a file
// planted in the working directory never runs.
Result<std::wstring> LookPath(const std::string& name) {
  const std::wstring wide = Widen(name);
  const std::vector<std::wstring> extensions = ExecutableExtensions();
  const auto relative_refused = [&] {
    return Error{"exec: " + unicode::GoQuote(name) +
                 ": cannot run executable found relative to current directory"};
  };
  if (FindExecutable(L".\\" + wide, extensions)) return relative_refused();
  const std::optional<std::wstring> search = Variable(L"PATH");
  for (const std::wstring& dir : SplitSearchPath(search ? *search : L"")) {
    std::optional<std::wstring> found = FindExecutable(JoinPath(dir, wide), extensions);
    if (!found) continue;
    if (!IsAbsolute(*found)) return relative_refused();
    return std::move(*found);
  }
  return Error{"exec: " + unicode::GoQuote(name) + ": executable file not found in %PATH%"};
}

// A path with a separator, checked as Go's exec package checks it before starting it on
// Windows: PATHEXT extensions tried, a directory or a missing file refused.
Result<std::wstring> CheckProgramPath(const std::string& name) {
  std::optional<std::wstring> found = FindExecutable(Widen(name), ExecutableExtensions());
  if (!found) return Error{"exec: " + unicode::GoQuote(name) + ": file does not exist"};
  return std::move(*found);
}

Result<std::wstring> ResolveProgram(const std::string& name) {
  return HasSeparator(Widen(name)) ? CheckProgramPath(name) : LookPath(name);
}

// The child's side of the output: a named pipe opened for overlapped reads by the runner (an
// anonymous pipe cannot be waited on), the child's end inheritable.
struct OutputPipe {
  OwnedHandle read_end;
  OwnedHandle write_end;
};

Result<OutputPipe> MakeOutputPipe() {
  // The name only has to be unique on this machine; random bytes make it so without a counter.
  auto tag = RandomBytes(16);
  if (!tag) return Error{"pipe: " + tag.error().message};
  const std::wstring name = L"\\\\.\\pipe\\orvo-agent-output-" + Widen(encoding::LowerHex(*tag));
  OutputPipe pipe;
  pipe.read_end = OwnedHandle(CreateNamedPipeW(
      name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
      kPipeBufferSize, kPipeBufferSize, 0, nullptr));
  if (!pipe.read_end.valid()) return Error{"pipe: " + WindowsErrorText(GetLastError())};
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  pipe.write_end = OwnedHandle(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!pipe.write_end.valid()) return Error{"pipe: " + WindowsErrorText(GetLastError())};
  return pipe;
}

Result<OwnedHandle> OpenNullDevice(DWORD access) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!device.valid()) return WindowsError("open", "NUL", GetLastError());
  return device;
}

// A job whose processes all die when its last handle closes: the agent's own end kills the
// tree too. After a normal end the limit is lifted first (ReleaseTree), so that processes the
// child left running on their own are left alone, as on Linux.
class KillingJob {
 public:
  static Result<KillingJob> Make() {
    OwnedHandle job(CreateJobObjectW(nullptr, nullptr));
    if (!job.valid()) return Error{"job: " + WindowsErrorText(GetLastError())};
    if (!SetKillOnClose(job.get(), true)) return Error{"job: " + WindowsErrorText(GetLastError())};
    return KillingJob(std::move(job));
  }

  HANDLE get() const { return job_.get(); }
  void KillTree() const { TerminateJobObject(job_.get(), kKilledExitCode); }
  void ReleaseTree() const { SetKillOnClose(job_.get(), false); }

 private:
  explicit KillingJob(OwnedHandle job) : job_(std::move(job)) {}
  static bool SetKillOnClose(HANDLE job, bool kill) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = kill ? JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE : 0;
    return SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) != 0;
  }
  OwnedHandle job_;
};

// The attribute list that limits what the child inherits to the handles named in it.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return;
    initialized_ = true;
    ok_ = UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                    handles_.size() * sizeof(HANDLE), nullptr, nullptr) != 0;
  }
  ~InheritOnly() {
    if (initialized_) DeleteProcThreadAttributeList(get());
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;

  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() {
    return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
  }

 private:
  std::vector<HANDLE> handles_;  // read by the list until it is deleted
  std::vector<unsigned char> storage_;
  bool initialized_ = false;
  bool ok_ = false;
};

// Owns a started child until it has ended: leaving by any path kills its tree first, so no
// child outlives Run.
class Child {
 public:
  Child(OwnedHandle process, const KillingJob& job) : process_(std::move(process)), job_(job) {}
  ~Child() {
    if (ended_) return;
    job_.KillTree();
    WaitForEnd();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  HANDLE process() const { return process_.get(); }

  DWORD WaitForEnd() {
    WaitForSingleObject(process_.get(), INFINITE);
    ended_ = true;
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  OwnedHandle process_;
  const KillingJob& job_;
  bool ended_ = false;
};

// Reads the pipe with one overlapped read at a time; its event turns signalled when the read
// completes. A read still pending when it goes is cancelled and waited for, since the system
// writes into the buffer until then.
class OverlappedReader {
 public:
  explicit OverlappedReader(HANDLE pipe)
      : pipe_(pipe), event_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~OverlappedReader() {
    if (!pending_) return;
    CancelIoEx(pipe_, &overlapped_);
    DWORD ignored = 0;
    GetOverlappedResult(pipe_, &overlapped_, &ignored, TRUE);
  }
  OverlappedReader(const OverlappedReader&) = delete;
  OverlappedReader& operator=(const OverlappedReader&) = delete;

  bool valid() const { return event_.valid(); }
  bool open() const { return open_; }
  HANDLE event() const { return event_.get(); }

  // Starts reading, handing every piece that is ready at once to sink; returns with a read
  // pending or the pipe at its end (every writer closed it).
  template <typename Sink>
  void Start(Sink&& sink) {
    while (open_ && !pending_) {
      overlapped_ = OVERLAPPED{};
      overlapped_.hEvent = event_.get();
      DWORD got = 0;
      if (ReadFile(pipe_, buffer_, sizeof buffer_, &got, &overlapped_)) {
        sink(std::string_view(buffer_, got));
      } else if (GetLastError() == ERROR_IO_PENDING) {
        pending_ = true;
      } else {
        open_ = false;  // ERROR_BROKEN_PIPE: every writer is gone
      }
    }
  }

  // After the event turned signalled: the piece read, then the next read started.
  template <typename Sink>
  void Finish(Sink&& sink) {
    DWORD got = 0;
    pending_ = false;
    if (GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) {
      sink(std::string_view(buffer_, got));
    } else if (GetLastError() != ERROR_MORE_DATA) {
      open_ = false;
    }
    Start(sink);
  }

 private:
  HANDLE pipe_;
  OwnedHandle event_;
  OVERLAPPED overlapped_{};
  char buffer_[65536];
  bool pending_ = false;
  bool open_ = true;
};

DWORD WaitTimeoutMs(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  // Rounded up, so the wait never ends just short of the deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(ms);
}

class WindowsProcessRunner final : public ProcessRunner {
 public:
  ProcessResult Run(const ProcessSpec& spec) override;
};

ProcessResult WindowsProcessRunner::Run(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv.front().empty()) return StartFailure("exec: no command");
  Result<std::wstring> program = ResolveProgram(spec.argv.front());
  if (!program) return StartFailure(program.error().message);
  const std::string program_text = Narrow(*program);
  for (const std::string& argument : spec.argv) {
    // A command line is a C string: Go's syscall refuses the NUL byte with EINVAL.
    if (argument.find('\0') != std::string::npos) {
      return StartFailure("fork/exec " + program_text + ": invalid argument");
    }
  }
  if (spec.timeout <= std::chrono::milliseconds::zero()) {
    return StartFailure("context deadline exceeded");
  }
  const auto deadline = SteadyClock::now() + std::min(spec.timeout, kLongestTimeout);

  Result<OutputPipe> pipe = MakeOutputPipe();
  if (!pipe) return StartFailure(pipe.error().message);
  OverlappedReader output(pipe->read_end.get());
  if (!output.valid()) return StartFailure("pipe: " + WindowsErrorText(GetLastError()));
  Result<OwnedHandle> input = OpenNullDevice(GENERIC_READ);
  if (!input) return StartFailure(input.error().message);
  OwnedHandle discard;
  if (!spec.merge_stderr) {
    Result<OwnedHandle> device = OpenNullDevice(GENERIC_WRITE);
    if (!device) return StartFailure(device.error().message);
    discard = std::move(*device);
  }
  Result<KillingJob> job = KillingJob::Make();
  if (!job) return StartFailure(job.error().message);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = input->get();
  startup.StartupInfo.hStdOutput = pipe->write_end.get();
  startup.StartupInfo.hStdError = spec.merge_stderr ? pipe->write_end.get() : discard.get();
  std::vector<HANDLE> inherited = {input->get(), pipe->write_end.get()};
  if (!spec.merge_stderr) inherited.push_back(discard.get());
  InheritOnly inherit(std::move(inherited));
  if (!inherit.ok()) {
    return StartFailure("fork/exec " + program_text + ": " + WindowsErrorText(GetLastError()));
  }
  startup.lpAttributeList = inherit.get();

  std::wstring command_line = Widen(ComposeCommandLine(spec.argv));
  PROCESS_INFORMATION started{};
  // Suspended until it is in the job, so nothing it starts can escape the job. Its own process
  // group keeps a Ctrl+C meant for the agent away from it, and no console window opens for it.
  const DWORD flags = CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP |
                      CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT;
  if (!CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr, TRUE, flags, nullptr,
                      nullptr, &startup.StartupInfo, &started)) {
    return StartFailure(WindowsError("fork/exec", program_text, GetLastError()).message);
  }
  const OwnedHandle thread(started.hThread);
  Child child(OwnedHandle(started.hProcess), *job);
  if (!AssignProcessToJobObject(job->get(), child.process())) {
    const DWORD code = GetLastError();
    TerminateProcess(child.process(), kKilledExitCode);
    child.WaitForEnd();
    return StartFailure(WindowsError("fork/exec", program_text, code).message);
  }
  ResumeThread(thread.get());
  // The child holds its own copies; ours would keep the pipe open after it ends.
  pipe->write_end.Reset();
  input->Reset();
  discard.Reset();

  ProcessResult result;
  const auto keep = [&](std::string_view piece) {
    const std::size_t room = spec.max_output - std::min(spec.max_output, result.output.size());
    result.output.append(piece.substr(0, room));
    if (piece.size() > room) result.output_exceeded = true;
  };
  bool exited = false;
  output.Start(keep);

  while (output.open() || !exited) {
    HANDLE handles[3];
    DWORD count = 0;
    int output_slot = -1, exit_slot = -1, stop_slot = -1;
    if (output.open()) {
      output_slot = static_cast<int>(count);
      handles[count++] = output.event();
    }
    if (!exited) {
      exit_slot = static_cast<int>(count);
      handles[count++] = child.process();
    }
    if (spec.stop) {
      stop_slot = static_cast<int>(count);
      handles[count++] = reinterpret_cast<HANDLE>(spec.stop->Handle());
    }
    const DWORD ready = WaitForMultipleObjects(count, handles, FALSE, WaitTimeoutMs(deadline));
    if (ready == WAIT_FAILED) {
      result.timed_out = true;  // cannot wait any more: end it as the deadline would
      break;
    }
    const int slot = ready < WAIT_OBJECT_0 + count ? static_cast<int>(ready - WAIT_OBJECT_0) : -1;
    if (spec.stop && (slot == stop_slot || spec.stop->Cancelled())) {
      result.cancelled = true;
      break;
    }
    if (slot == output_slot && slot >= 0) output.Finish(keep);
    if (slot == exit_slot && slot >= 0) exited = true;
    // Checked after every wake-up, so a child that never stops writing still meets it.
    if ((output.open() || !exited) && SteadyClock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
  }

  if (result.timed_out || result.cancelled) {
    job->KillTree();
  } else {
    job->ReleaseTree();
  }
  result.exit_code = static_cast<int>(child.WaitForEnd());
  return result;
}

}  // namespace

std::string ProcessResult::ErrorText() const {
  if (start_error) return *start_error;
  const auto code = static_cast<std::uint32_t>(exit_code);
  // A killed tree's child reports the code it was ended with; one that had already exited with
  // 0 still did not succeed.
  if (code == 0 && (timed_out || cancelled))
    return "exit status " + std::to_string(kKilledExitCode);
  if (code == 0) return "";
  // Windows' status codes (0xC0000005) in hexadecimal, as Go's ProcessState.String writes any
  // code from 1 << 16 up.
  if (code >= (1u << 16)) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(code));
    return std::string("exit status ") + hex;
  }
  return "exit status " + std::to_string(code);
}

std::unique_ptr<ProcessRunner> MakeProcessRunner() {
  return std::make_unique<WindowsProcessRunner>();
}

}  // namespace orvo::platform
