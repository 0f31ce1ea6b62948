#include "testing/forked_child.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

namespace orvo::testkit {
namespace {

constexpr int kExitRan = 0;
constexpr int kExitCannotDrop = 77;
constexpr int kExitUnreachable = 78;
constexpr int kExitCannotReport = 79;

bool DropToNobody() {
  return setgroups(0, nullptr) == 0 && setresgid(kNobodyId, kNobodyId, kNobodyId) == 0 &&
         setresuid(kNobodyId, kNobodyId, kNobodyId) == 0;
}

bool WriteAll(int fd, const std::string& text) {
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

[[noreturn]] void RunChild(const ChildOptions& options, const std::function<std::string()>& body,
                           int report_fd) {
  alarm(options.seconds);
  const rlimit no_core{0, 0};  // a child killed on purpose leaves no core file behind
  if (setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(kExitCannotReport);
  if (options.unprivileged && geteuid() == 0 && !DropToNobody()) _exit(kExitCannotDrop);
  if (!options.must_reach.empty() && access(options.must_reach.c_str(), R_OK | X_OK) != 0) {
    _exit(kExitUnreachable);
  }
  if (options.max_file_size) {
    // Ignored, the signal turns into a failed write (EFBIG); else it kills the child.
    if (!options.die_at_size_limit) signal(SIGXFSZ, SIG_IGN);
    const rlimit size_limit{*options.max_file_size, *options.max_file_size};
    if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) _exit(kExitCannotReport);
  }
  if (options.max_open_files) {
    rlimit open_limit;
    if (getrlimit(RLIMIT_NOFILE, &open_limit) != 0) _exit(kExitCannotReport);
    open_limit.rlim_cur = *options.max_open_files;  // the hard limit stays: lowering is enough
    if (setrlimit(RLIMIT_NOFILE, &open_limit) != 0) _exit(kExitCannotReport);
  }
  const std::string report = body();
  _exit(WriteAll(report_fd, report) ? kExitRan : kExitCannotReport);
}

}  // namespace

ChildResult RunInChild(const ChildOptions& options, const std::function<std::string()>& body) {
  ChildResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    result.death = "pipe failed";
    return result;
  }
  const pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    result.death = "fork failed";
    return result;
  }
  if (pid == 0) {
    close(fds[0]);
    RunChild(options, body, fds[1]);
  }
  close(fds[1]);
  std::string report;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
    if (n > 0) report.append(buffer, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
    result.death = "killed by signal " + std::to_string(result.signal);
    return result;
  }
  switch (WEXITSTATUS(status)) {
    case kExitRan:
      result.outcome = ChildResult::Outcome::kRan;
      result.report = std::move(report);
      return result;
    case kExitCannotDrop:
      result.outcome = ChildResult::Outcome::kCannotDrop;
      return result;
    case kExitUnreachable:
      result.outcome = ChildResult::Outcome::kUnreachable;
      return result;
    default:
      result.death = "exit status " + std::to_string(WEXITSTATUS(status));
      return result;
  }
}

}  // namespace orvo::testkit
