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
  // argv[0] is looked up on the PATH when it holds no "/" (on Windows: no "\", "/" or ":",
  // and PATHEXT's extensions are tried, as Go's exec.LookPath does there). No shell is put in
  // between; on Windows the arguments become one command line as Go's os/exec writes it.
  std::vector<std::string> argv;
  // At the deadline the child's whole process group is killed.
  std::chrono::milliseconds timeout{60000};
  // When set, a stop kills the child's group at once (a ping); scripts leave it empty and run
  // out their own deadline.
  std::optional<StopToken> stop;
  // Standard error goes with standard output into `output` when true; otherwise it is
  // discarded (it never reaches the agent's own log).
  bool merge_stderr = false;
  // Output beyond this many bytes is not kept (the rest is read and dropped, so the child
  // never blocks on a full pipe); the result says it was exceeded.
  std::size_t max_output = 16 * 1024 * 1024;
};

struct ProcessResult {
  // Could not start, and nothing ran: `exec: "pwsh": executable file not found in $PATH`,
  // "exec: no command", "fork/exec /bin/sh: invalid argument" (an argument holding a NUL
  // byte), "fork/exec PATH: REASON" when the system refused to run the program, and
  // "context deadline exceeded" for a timeout of zero or less. On Windows: `exec: "cmd":
  // executable file not found in %PATH%`, `exec: "C:\\x.exe": file does not exist` (a path
  // that names no file) and "fork/exec PATH: MESSAGE" with the system's message.
  std::optional<std::string> start_error;
  std::string output;
  bool output_exceeded = false;
  int exit_code = -1;        // when the child exited (Windows: its 32-bit code, bits kept)
  int term_signal = 0;       // when a signal ended it
  bool core_dumped = false;  // with term_signal, when the system wrote a core file
  bool timed_out = false;    // the deadline killed its group
  bool cancelled = false;    // the stop token killed its group

  // A run ended by the deadline or a stop never succeeded, even when the child itself had
  // exited with 0 and only a process it left behind still held the output open.
  bool Succeeded() const {
    return !start_error && exit_code == 0 && term_signal == 0 && !timed_out && !cancelled;
  }
  // As Go's os/exec reports the end of a child: "exit status 2", "signal: killed",
  // "signal: terminated", "signal: segmentation fault (core dumped)"; the start error when it
  // never ran; "signal: killed" too when the deadline or a stop killed the group after the
  // child itself had exited with 0; empty on success. On Windows, where no signal ends a
  // process: "exit status 3", codes from 1 << 16 up in hexadecimal ("exit status 0xc0000005"),
  // and "exit status 1" for a tree the deadline or a stop ended.
  std::string ErrorText() const;
};

// Runs children one at a time for the main loop's thread. The child starts in its own process
// group with the agent's working directory and environment, standard input from /dev/null, a
// default signal mask and default handlers, and no descriptor above 2 (on Windows: in a job
// object that holds every process it starts, standard input from NUL, and no inherited handle
// but its standard ones). Run returns once the child has exited and its output is closed (a
// process it left running that still holds the output keeps the run going until the
// deadline), or at once when the deadline passes or the stop token is cancelled: then the
// child's whole process group is killed. Every child is
// reaped before Run returns; processes the child started and left running with their output
// elsewhere are left alone after a normal end.
class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  virtual ProcessResult Run(const ProcessSpec& spec) = 0;
};

// The real runner of this platform.
std::unique_ptr<ProcessRunner> MakeProcessRunner();

}  // namespace orvo::platform
