// Child processes: an argument vector, a deadline, the stop token, and captured output.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/stop.h"

namespace orvo::platform {

struct ProcessSpec {
  // argv[0] is looked up on the PATH when it holds no "/". No shell is put in between.
  std::vector<std::string> argv;
  // At the deadline the child's whole process group is killed.
  std::chrono::milliseconds timeout{60000};
  // When set, a stop kills the child's group at once (a ping); scripts leave it empty and run
  // out their own deadline.
  std::optional<StopToken> stop;
  // Standard error goes with standard output into `output` when true; otherwise it is
  // discarded (it never reaches the agent's own log).
  bool merge_stderr = false;
  // Output beyond this many bytes is not kept; the result says it was exceeded.
  std::size_t max_output = 16 * 1024 * 1024;
};

struct ProcessResult {
  // Could not start ("exec: \"pwsh\": executable file not found in $PATH", or the reason an
  // argument was refused); nothing ran.
  std::optional<std::string> start_error;
  std::string output;
  bool output_exceeded = false;
  int exit_code = -1;      // when the child exited
  int term_signal = 0;     // when a signal ended it
  bool timed_out = false;  // the deadline killed it
  bool cancelled = false;  // the stop token killed it

  bool Succeeded() const { return !start_error && exit_code == 0 && term_signal == 0; }
  // As Go's os/exec reports the end of a child: "exit status 2", "signal: killed"; the start
  // error when it never ran; empty on success.
  std::string ErrorText() const;
};

// Runs children one at a time for the main loop's thread. The child starts in its own process
// group with the agent's working directory and environment, standard input from /dev/null, a
// default signal mask and default handlers, and no descriptor above 2. Every child is reaped.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult Run(const ProcessSpec& spec) = 0;
};

// The real runner of this platform.
std::unique_ptr<ProcessRunner> MakeProcessRunner();

}  // namespace orvo::platform
