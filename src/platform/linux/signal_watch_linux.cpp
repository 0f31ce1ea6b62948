#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "platform/signal_watch.h"

namespace orvo::platform {

void IgnoreBrokenPipe() {
  signal(SIGPIPE, SIG_IGN);
}

struct SignalWatch::State {
  sigset_t signals;
  int signal_fd = -1;
  int quit_fd = -1;
  std::thread watcher;
};

namespace {

void Watch(StopSource& stop, int signal_fd, int quit_fd) {
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {quit_fd, POLLIN, 0}};
  for (;;) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents != 0) {
      signalfd_siginfo info;
      while (read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      stop.Cancel();
    }
  }
}

}  // namespace

SignalWatch::SignalWatch(StopSource& stop) : state_(std::make_unique<State>()) {
  sigemptyset(&state_->signals);
  sigaddset(&state_->signals, SIGINT);
  sigaddset(&state_->signals, SIGTERM);
  // Blocked in this thread before the watcher starts, so every later thread inherits the mask
  // and no thread with the default action can take the signal and end the process.
  pthread_sigmask(SIG_BLOCK, &state_->signals, nullptr);
  state_->signal_fd = signalfd(-1, &state_->signals, SFD_CLOEXEC | SFD_NONBLOCK);
  state_->quit_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (state_->signal_fd < 0 || state_->quit_fd < 0) std::abort();
  state_->watcher = std::thread(Watch, std::ref(stop), state_->signal_fd, state_->quit_fd);
}

SignalWatch::~SignalWatch() {
  const std::uint64_t one = 1;
  if (write(state_->quit_fd, &one, sizeof one) < 0) {
    // The watcher cannot be told to stop; leaving it blocked is better than hanging here.
    state_->watcher.detach();
  } else {
    state_->watcher.join();
  }
  close(state_->signal_fd);
  close(state_->quit_fd);
}

}  // namespace orvo::platform
