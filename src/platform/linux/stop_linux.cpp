#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/stop.h"

namespace orvo::platform {

StopSource::StopSource() {
  const int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // Without a descriptor no wait could be cut short; the process cannot run safely.
  if (fd < 0) std::abort();
  handle_ = fd;
}

StopSource::~StopSource() {
  close(static_cast<int>(handle_));
}

void StopSource::Cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  // The counter is never read, so the descriptor stays readable from now on.
  ssize_t written;
  do {
    written = write(static_cast<int>(handle_), &one, sizeof one);
  } while (written < 0 && errno == EINTR);
  RunWakes();
}

StopToken StopSource::Token() const {
  return StopToken(this, handle_);
}

bool WaitForStop(const StopToken& token, std::int64_t timeout_ms) {
  if (token.Cancelled()) return true;
  pollfd pfd{static_cast<int>(token.Handle()), POLLIN, 0};
  const int timeout = timeout_ms > 2147483647 ? 2147483647 : static_cast<int>(timeout_ms);
  int rc;
  do {
    rc = poll(&pfd, 1, timeout < 0 ? 0 : timeout);
  } while (rc < 0 && errno == EINTR);
  return token.Cancelled();
}

}  // namespace orvo::platform
