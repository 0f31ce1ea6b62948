// Runs the real agent binary as a child for tests: arguments in, exit status and output out.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orvo::testkit {

// A fresh directory under TMPDIR, removed with everything in it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string Write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

struct Finished {
  int exit_code = -1;  // -1 when ended by a signal
  int term_signal = 0;
  std::string out;
  std::string err;
};

// Standard output and error go to files in a private directory, so they can be read while
// the agent runs. The destructor kills the child (only this child, by its id) if it still runs.
class AgentProcess {
 public:
  explicit AgentProcess(const std::vector<std::string>& args);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Waits until standard error holds text; false on timeout or when the child ended first.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
  void Signal(int signo);
  // Waits for the child to end; on timeout kills it and reports exit_code -1, signal SIGKILL.
  Finished Wait(std::chrono::milliseconds timeout);
  std::string Err() const;

 private:
  // True once the child has ended and its status is kept; waits for that when block is set.
  bool Reaped(bool block);

  TempDir dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;  // as waitpid gave it
};

// Runs the agent to its end.
Finished RunAgent(const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// The log lines of standard error with their "2006/01/02 15:04:05 " stamps checked and removed;
// a line without a valid stamp is kept whole, so a comparison shows it.
std::vector<std::string> LogMessages(const std::string& err);

}  // namespace orvo::testkit
