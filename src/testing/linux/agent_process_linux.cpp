#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "testing/agent_process.h"

namespace orvo::testkit {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

}  // namespace

struct AgentProcess::Child {
  // True once the child has ended and its status is kept; waits for that when block is set.
  bool Reaped(bool block) {
    if (pid <= 0 || status.has_value()) return true;
    int got = 0;
    if (waitpid(pid, &got, block ? 0 : WNOHANG) != pid) return false;
    status = got;
    return true;
  }

  pid_t pid = -1;
  std::optional<int> status;  // as waitpid gave it
};

AgentProcess::AgentProcess(const std::string& program, const std::vector<std::string>& args)
    : child_(std::make_unique<Child>()) {
  const std::string out = dir_.path() + "/stdout";
  const std::string err = dir_.path() + "/stderr";
  std::vector<std::string> argv_storage;
  argv_storage.push_back(program);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  child_->pid = fork();
  if (child_->pid == 0) {
    // Child: the agent must start with the default signal dispositions and an empty mask.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    umask(022);
    // Descriptors, not stdio: freopen would first flush text the parent had buffered.
    const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0 || err_fd < 0 || dup2(out_fd, STDOUT_FILENO) < 0 ||
        dup2(err_fd, STDERR_FILENO) < 0) {
      _exit(127);
    }
    // Tests run servers and other agents side by side; a socket of theirs kept open here
    // would hide their hang-ups.
    close_range(3, ~0U, 0);
    execv(argv[0], argv.data());
    _exit(127);
  }
}

AgentProcess::~AgentProcess() {
  if (child_->pid > 0 && !child_->Reaped(false)) {
    kill(child_->pid, SIGKILL);
    child_->Reaped(true);
  }
}

std::string AgentProcess::Err() const {
  return ReadAll(dir_.path() + "/stderr");
}

bool AgentProcess::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Err().find(text) != std::string::npos) return true;
    if (child_->Reaped(false)) return Err().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void AgentProcess::Signal(int signo) {
  if (!child_->Reaped(false)) kill(child_->pid, signo);
}

Finished AgentProcess::Wait(std::chrono::milliseconds timeout) {
  Finished result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!child_->Reaped(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(child_->pid, SIGKILL);
      child_->Reaped(true);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (child_->status.has_value()) {
    const int status = *child_->status;
    if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  }
  result.out = ReadAll(dir_.path() + "/stdout");
  result.err = Err();
  return result;
}

}  // namespace orvo::testkit
