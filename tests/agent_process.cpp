#include "agent_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orvo::testkit {
namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

bool IsStamp(const std::string& line) {
  if (line.size() < 20) return false;
  const char* pattern = "dddd/dd/dd dd:dd:dd ";
  for (size_t i = 0; i < 20; ++i) {
    const char want = pattern[i];
    const char got = line[i];
    if (want == 'd' ? (got < '0' || got > '9') : got != want) return false;
  }
  return true;
}

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base ? base : "/tmp") + "/orvo-test-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::Write(const std::string& name, const std::string& content) const {
  const std::string path = path_ + "/" + name;
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

AgentProcess::AgentProcess(const std::vector<std::string>& args) {
  const std::string out = dir_.path() + "/stdout";
  const std::string err = dir_.path() + "/stderr";
  std::vector<std::string> argv_storage;
  argv_storage.push_back(ORVO_AGENT_BINARY);
  argv_storage.insert(argv_storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_storage) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = fork();
  if (pid_ == 0) {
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
  if (pid_ > 0 && !Reaped(false)) {
    kill(pid_, SIGKILL);
    Reaped(true);
  }
}

bool AgentProcess::Reaped(bool block) {
  if (pid_ <= 0 || status_.has_value()) return true;
  int status = 0;
  if (waitpid(pid_, &status, block ? 0 : WNOHANG) != pid_) return false;
  status_ = status;
  return true;
}

std::string AgentProcess::Err() const {
  return ReadAll(dir_.path() + "/stderr");
}

bool AgentProcess::WaitForErr(const std::string& text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (Err().find(text) != std::string::npos) return true;
    if (Reaped(false)) return Err().find(text) != std::string::npos;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void AgentProcess::Signal(int signo) {
  if (!Reaped(false)) kill(pid_, signo);
}

Finished AgentProcess::Wait(std::chrono::milliseconds timeout) {
  Finished result;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!Reaped(false)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      kill(pid_, SIGKILL);
      Reaped(true);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (status_.has_value()) {
    if (WIFEXITED(*status_)) result.exit_code = WEXITSTATUS(*status_);
    if (WIFSIGNALED(*status_)) result.term_signal = WTERMSIG(*status_);
  }
  result.out = ReadAll(dir_.path() + "/stdout");
  result.err = Err();
  return result;
}

Finished RunAgent(const std::vector<std::string>& args, std::chrono::milliseconds timeout) {
  AgentProcess agent(args);
  return agent.Wait(timeout);
}

std::vector<std::string> LogMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    messages.push_back(IsStamp(line) ? line.substr(20) : line);
  }
  return messages;
}

}  // namespace orvo::testkit
