// Runs a built program (the agent, or the development server) as a child for tests: arguments
// in, exit status and output out.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "testing/temp_dir.h"

namespace orvo::testkit {

struct Finished {
  int exit_code = -1;  // -1 when ended by a signal
  int term_signal = 0;
  std::string out;
  std::string err;
};

// Standard output and error go to files in a private directory, so they can be read while
// the child runs. The child starts with default signal dispositions, an empty signal mask,
// umask 022 and no descriptor above 2. The destructor kills the child (only this child, by
// its id) if it still runs.
class AgentProcess {
 public:
  AgentProcess(const std::string& program, const std::vector<std::string>& args);
  ~AgentProcess();
  AgentProcess(const AgentProcess&) = delete;
  AgentProcess& operator=(const AgentProcess&) = delete;

  // Waits until standard error holds text; false on timeout or when the child ended first.
  bool WaitForErr(const std::string& text, std::chrono::milliseconds timeout);
  // Sends the signal (SIGTERM, SIGINT, ... of <csignal>) unless the child has ended.
  void Signal(int signo);
  // Waits for the child to end; on timeout kills it and reports exit_code -1, signal SIGKILL.
  Finished Wait(std::chrono::milliseconds timeout);
  std::string Err() const;

 private:
  struct Child;  // the running child, as the platform knows it

  TempDir dir_{"orvo-agent-process"};
  std::unique_ptr<Child> child_;
};

// Runs the program to its end.
Finished RunAgent(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A run stopped by RunAgentUntil, and whether the awaited text came before the stop.
struct StoppedRun : Finished {
  bool reached = false;
};

// Starts the program, waits up to `wait` for `log_text` on standard error, then sends SIGTERM
// (also when the text never came) and waits up to `exit_wait` for the end.
StoppedRun RunAgentUntil(const std::string& program, const std::vector<std::string>& args,
                         const std::string& log_text, std::chrono::milliseconds wait,
                         std::chrono::milliseconds exit_wait = std::chrono::seconds(10));

// The log lines of standard error with their "2006/01/02 15:04:05 " stamps checked and removed;
// a line without a valid stamp is kept whole, so a comparison shows it.
std::vector<std::string> LogMessages(const std::string& err);

}  // namespace orvo::testkit
