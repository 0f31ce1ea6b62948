// The signal watch: the interrupt and termination signals cancel the stop token.
#pragma once

#include <memory>

#include "platform/stop.h"

namespace orvo::platform {

// Ignores the broken-pipe signal, so a peer that hangs up makes a write fail instead of
// ending the process. Called first thing in the entry function.
void IgnoreBrokenPipe();

// While it lives, SIGINT and SIGTERM no longer end the process: one watcher thread takes them
// and only cancels the stop source. Construct it before any other thread exists, since the
// signals are blocked for the threads created afterwards. The destructor stops the watcher.
class SignalWatch {
 public:
  explicit SignalWatch(StopSource& stop);
  ~SignalWatch();
  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace orvo::platform
