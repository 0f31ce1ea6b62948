#include <windows.h>

#include <cstdlib>

#include "platform/stop.h"

namespace orvo::platform {

StopSource::StopSource() {
  // Manual reset: once set, the event stays signalled for every wait that follows.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Without an event no wait could be cut short; the process cannot run safely.
  if (event == nullptr) std::abort();
  handle_ = reinterpret_cast<WaitHandle>(event);
}

StopSource::~StopSource() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void StopSource::Cancel() {
  if (cancelled_.exchange(true, std::memory_order_acq_rel)) return;
  SetEvent(reinterpret_cast<HANDLE>(handle_));
  RunWakes();
}

StopToken StopSource::Token() const {
  return StopToken(this, handle_);
}

bool WaitForStop(const StopToken& token, std::int64_t timeout_ms) {
  if (token.Cancelled()) return true;
  // INFINITE is 0xFFFFFFFF: the longest finite wait is one below it.
  const DWORD timeout = timeout_ms <= 0              ? 0
                        : timeout_ms >= 0xFFFFFFFEll ? 0xFFFFFFFEul
                                                     : static_cast<DWORD>(timeout_ms);
  WaitForSingleObject(reinterpret_cast<HANDLE>(token.Handle()), timeout);
  return token.Cancelled();
}

}  // namespace orvo::platform
