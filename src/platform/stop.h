// The stop token: cancelled once, seen as a flag and as a handle that turns readable and stays so.
#pragma once

#include <atomic>
#include <cstdint>

namespace orvo::platform {

// A descriptor on Linux (a HANDLE on Windows): every wait of an exchange, a ping or a probe
// includes it, so a stop ends the wait at once.
using WaitHandle = std::intptr_t;

class StopToken;

// Owns the cancellation state. Cancel() may be called from any thread, any number of times.
class StopSource {
 public:
  StopSource();
  ~StopSource();
  StopSource(const StopSource&) = delete;
  StopSource& operator=(const StopSource&) = delete;

  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  StopToken Token() const;

 private:
  std::atomic<bool> cancelled_{false};
  WaitHandle handle_;
};

// A cheap view of a StopSource, passed by value to everything that waits.
class StopToken {
 public:
  bool Cancelled() const { return source_->Cancelled(); }
  // Readable once cancelled, and stays readable: never read from it.
  WaitHandle Handle() const { return handle_; }

 private:
  friend class StopSource;
  StopToken(const StopSource* source, WaitHandle handle) : source_(source), handle_(handle) {}
  const StopSource* source_;
  WaitHandle handle_;
};

// Waits until the token is cancelled or the timeout passes; true when cancelled.
bool WaitForStop(const StopToken& token, std::int64_t timeout_ms);

}  // namespace orvo::platform
