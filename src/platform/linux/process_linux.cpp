#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string_view>
#include <utility>

#include "base/os_error.h"
#include "base/unicode.h"
#include "platform/linux/descriptor_linux.h"
#include "platform/process.h"

extern char** environ;

namespace orvo::platform {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Longer timeouts are cut to this, so the deadline stays within the clock's range.
constexpr std::chrono::milliseconds kLongestTimeout = std::chrono::hours(24 * 365 * 100);
// Without a pidfd (kernels before 5.3) a child that closed its output is checked this often.
constexpr int kExitCheckFallbackMs = 10;

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = posix_spawnattr_init(&attr_) == 0; }
  ~SpawnAttributes() {
    if (ok_) posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attr_; }

 private:
  posix_spawnattr_t attr_;
  bool ok_;
};

class SpawnFileActions {
 public:
  SpawnFileActions() { ok_ = posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnFileActions() {
    if (ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnFileActions(const SpawnFileActions&) = delete;
  SpawnFileActions& operator=(const SpawnFileActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool ok_;
};

// Owns a started child until it is reaped: leaving by any path kills its group first, so no
// child outlives Run and none is left a zombie.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() {
    if (reaped_) return;
    KillGroup();
    Reap();
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // The group is safe to signal while the child is unreaped: its id cannot be reused yet.
  void KillGroup() const { kill(-pid_, SIGKILL); }

  // Whether the child has ended, without reaping it (so its group id stays reserved).
  bool HasExited() const {
    siginfo_t info{};
    int rc;
    do {
      rc = waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc < 0 && errno == EINTR);
    return rc == 0 && info.si_pid == pid_;
  }

  int Reap() {
    int status = 0;
    pid_t rc;
    do {
      rc = waitpid(pid_, &status, 0);
    } while (rc < 0 && errno == EINTR);
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_;
  bool reaped_ = false;
};

// A file that is not a directory and has any execute bit, as Go's findExecutable tests it.
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & 0111) != 0;
}

// The first executable match for a name without "/" along $PATH, an empty entry meaning the
// current directory. A match in a directory given by a relative path (an empty entry or one
// such as "bin") is refused with "cannot run executable found relative to current directory",
// so that a file planted in the working directory never runs. As Go's exec.LookPath does
// since Go 1.19.
Result<std::string> LookPath(const std::string& name) {
  const char* search = getenv("PATH");
  std::string_view dirs = search != nullptr ? search : "";
  if (name.find('\0') == std::string::npos) {
    while (!dirs.empty()) {
      const std::size_t colon = dirs.find(':');
      std::string dir(dirs.substr(0, colon));
      dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
      if (dir.empty()) dir = ".";
      const std::string candidate = dir + "/" + name;
      if (!IsExecutableFile(candidate)) continue;
      if (dir.front() != '/') {
        return Error{"exec: " + unicode::GoQuote(name) +
                     ": cannot run executable found relative to current directory"};
      }
      return candidate;
    }
  }
  return Error{"exec: " + unicode::GoQuote(name) + ": executable file not found in $PATH"};
}

// Moves a pipe end off descriptors 0 to 2 (possible when the agent was started with one of
// them closed), so that placing it on 1 or 2 in the child never meets itself.
Descriptor AboveStandardStreams(int fd) {
  if (fd > 2) return Descriptor(fd);
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return Descriptor(moved);
}

struct OutputPipe {
  Descriptor read_end;
  Descriptor write_end;
};

Result<OutputPipe> MakeOutputPipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return Error{"pipe: " + ErrnoText(errno)};
  OutputPipe pipe;
  pipe.read_end = AboveStandardStreams(ends[0]);
  pipe.write_end = AboveStandardStreams(ends[1]);
  if (!pipe.read_end.valid() || !pipe.write_end.valid()) return Error{"pipe: " + ErrnoText(errno)};
  return pipe;
}

ProcessResult StartFailure(std::string text) {
  ProcessResult result;
  result.start_error = std::move(text);
  return result;
}

// Starts argv with path as the program: its own process group, default signal mask and
// handlers, stdin from /dev/null, stdout (and stderr when merged) into the pipe, stderr
// otherwise to /dev/null, and nothing open above descriptor 2. Returns errno on failure.
int Spawn(const std::string& path, const std::vector<std::string>& argv, int output,
          bool merge_stderr, pid_t* pid) {
  SpawnAttributes attributes;
  SpawnFileActions actions;
  if (!attributes.ok() || !actions.ok()) return ENOMEM;
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  // glibc's sigfillset leaves out its two internal signals (32 and 33), and its spawn sets
  // them to ignored in the child; no program can use them, so nothing else is needed.
  sigfillset(&all);
  posix_spawnattr_setpgroup(attributes.get(), 0);
  posix_spawnattr_setsigmask(attributes.get(), &none);
  posix_spawnattr_setsigdefault(attributes.get(), &all);
  posix_spawnattr_setflags(attributes.get(),
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_addopen(actions.get(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(actions.get(), output, 1);
  if (merge_stderr) {
    posix_spawn_file_actions_adddup2(actions.get(), output, 2);
  } else {
    posix_spawn_file_actions_addopen(actions.get(), 2, "/dev/null", O_WRONLY, 0);
  }
  // Descriptors opened without close-on-exec by any library of the agent stop here too.
  posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);

  std::vector<char*> arguments;
  arguments.reserve(argv.size() + 1);
  for (const std::string& argument : argv) arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  return posix_spawn(pid, path.c_str(), actions.get(), attributes.get(), arguments.data(), environ);
}

int PollTimeoutMs(SteadyClock::time_point deadline) {
  const auto left = deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  // Rounded up, so the wait never ends just short of the deadline and spins.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

const char* SignalName(int signal) {
  // The description of each Linux signal by its number, as it follows "signal: " in a
  // child's end ("signal: killed"); the names Go's syscall package gives them.
  static constexpr const char* kNames[] = {
      nullptr,
      "hangup",
      "interrupt",
      "quit",
      "illegal instruction",
      "trace/breakpoint trap",
      "aborted",
      "bus error",
      "floating point exception",
      "killed",
      "user defined signal 1",
      "segmentation fault",
      "user defined signal 2",
      "broken pipe",
      "alarm clock",
      "terminated",
      "stack fault",
      "child exited",
      "continued",
      "stopped (signal)",
      "stopped",
      "stopped (tty input)",
      "stopped (tty output)",
      "urgent I/O condition",
      "CPU time limit exceeded",
      "file size limit exceeded",
      "virtual timer expired",
      "profiling timer expired",
      "window changed",
      "I/O possible",
      "power failure",
      "bad system call",
  };
  if (signal > 0 && signal < static_cast<int>(std::size(kNames))) return kNames[signal];
  return nullptr;
}

class LinuxProcessRunner final : public ProcessRunner {
 public:
  ProcessResult Run(const ProcessSpec& spec) override;
};

ProcessResult LinuxProcessRunner::Run(const ProcessSpec& spec) {
  if (spec.argv.empty() || spec.argv.front().empty()) return StartFailure("exec: no command");
  std::string path = spec.argv.front();
  if (path.find('/') == std::string::npos) {
    Result<std::string> found = LookPath(path);
    if (!found) return StartFailure(found.error().message);
    path = std::move(*found);
  }
  for (const std::string& argument : spec.argv) {
    if (argument.find('\0') != std::string::npos) {
      return StartFailure("fork/exec " + path + ": " + ErrnoText(EINVAL));
    }
  }
  if (spec.timeout <= std::chrono::milliseconds::zero()) {
    return StartFailure("context deadline exceeded");
  }
  const auto deadline = SteadyClock::now() + std::min(spec.timeout, kLongestTimeout);

  Result<OutputPipe> pipe = MakeOutputPipe();
  if (!pipe) return StartFailure(pipe.error().message);
  pid_t pid = 0;
  const int spawn_error = Spawn(path, spec.argv, pipe->write_end.get(), spec.merge_stderr, &pid);
  pipe->write_end.Reset();  // the child holds its own copy; ours would keep the pipe open
  if (spawn_error != 0) return StartFailure("fork/exec " + path + ": " + ErrnoText(spawn_error));

  Child child(pid);
  ProcessResult result;
  Descriptor& output = pipe->read_end;
  // Readable once the child has exited; absent on kernels without pidfds.
  Descriptor exit_watch(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
  bool exited = false;
  char buffer[65536];

  while (output.valid() || !exited) {
    pollfd fds[3];
    nfds_t count = 0;
    int output_slot = -1, exit_slot = -1, stop_slot = -1;
    if (output.valid()) {
      output_slot = static_cast<int>(count);
      fds[count++] = {output.get(), POLLIN, 0};
    }
    if (!exited && exit_watch.valid()) {
      exit_slot = static_cast<int>(count);
      fds[count++] = {exit_watch.get(), POLLIN, 0};
    }
    if (spec.stop) {
      stop_slot = static_cast<int>(count);
      fds[count++] = {static_cast<int>(spec.stop->Handle()), POLLIN, 0};
    }
    int timeout_ms = PollTimeoutMs(deadline);
    const bool checking_exit_by_hand = !exited && !exit_watch.valid() && !output.valid();
    if (checking_exit_by_hand) timeout_ms = std::min(timeout_ms, kExitCheckFallbackMs);

    const int ready = poll(fds, count, timeout_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      result.timed_out = true;  // cannot wait any more: end it as the deadline would
      break;
    }
    if (stop_slot >= 0 && (fds[stop_slot].revents != 0 || spec.stop->Cancelled())) {
      result.cancelled = true;
      break;
    }
    if (output_slot >= 0 && fds[output_slot].revents != 0) {
      const ssize_t n = read(output.get(), buffer, sizeof buffer);
      if (n > 0) {
        const std::size_t got = static_cast<std::size_t>(n);
        const std::size_t room = spec.max_output - std::min(spec.max_output, result.output.size());
        result.output.append(buffer, std::min(got, room));
        if (got > room) result.output_exceeded = true;
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        output.Reset();
      }
    }
    if (exit_slot >= 0 && fds[exit_slot].revents != 0) exited = true;
    if (checking_exit_by_hand) exited = child.HasExited();
    // Checked after every wake-up, so a child that never stops writing still meets it.
    if ((output.valid() || !exited) && SteadyClock::now() >= deadline) {
      result.timed_out = true;
      break;
    }
  }

  if (result.timed_out || result.cancelled) child.KillGroup();
  const int status = child.Reap();
  if (WIFEXITED(status)) {
    result.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.term_signal = WTERMSIG(status);
    result.core_dumped = WCOREDUMP(status);
  }
  return result;
}

}  // namespace

std::string ProcessResult::ErrorText() const {
  if (start_error) return *start_error;
  if (term_signal != 0) {
    const char* name = SignalName(term_signal);
    std::string text = "signal: ";
    text += name != nullptr ? name : "signal " + std::to_string(term_signal);
    if (core_dumped) text += " (core dumped)";
    return text;
  }
  if (exit_code != 0) return "exit status " + std::to_string(exit_code);
  if (timed_out || cancelled) return "signal: killed";
  return "";
}

std::unique_ptr<ProcessRunner> MakeProcessRunner() {
  return std::make_unique<LinuxProcessRunner>();
}

}  // namespace orvo::platform
