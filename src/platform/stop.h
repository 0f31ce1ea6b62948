// The stop token: cancelled once, seen as a flag and as a handle that turns readable and stays so.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace orvo::platform {

// A descriptor on Linux (a HANDLE on Windows): every wait of an exchange, a ping or a probe
// includes it, so a stop ends the wait at once.
using WaitHandle = std::intptr_t;

class StopToken;
class StopWake;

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
  friend class StopWake;
  // Runs every registered wake once, on the cancelling thread; Cancel() calls it after the flag
  // is set.
  void RunWakes() const;

  std::atomic<bool> cancelled_{false};
  WaitHandle handle_;
  // The waits that cannot include the handle; a token registers them, hence mutable.
  mutable std::mutex wakes_mutex_;
  mutable std::vector<const StopWake*> wakes_;
};

// A cheap view of a StopSource, passed by value to everything that waits.
class StopToken {
 public:
  bool Cancelled() const { return source_->Cancelled(); }
  // Readable once cancelled, and stays readable: never read from it.
  WaitHandle Handle() const { return handle_; }

 private:
  friend class StopSource;
  friend class StopWake;
  StopToken(const StopSource* source, WaitHandle handle) : source_(source), handle_(handle) {}
  const StopSource* source_;
  WaitHandle handle_;
};

// For a wait that cannot include the token's handle (libcurl's on Windows, where the handle is
// an event and not a socket): while this object lives, Cancel() calls `wake` on the cancelling
// thread. Register first, then check Cancelled(), then wait: a cancel that came before the
// registration is seen by the check, one after it calls `wake`. `wake` must be quick and must
// not touch this registration; when the destructor returns it is not running and never runs.
class StopWake {
 public:
  StopWake(const StopToken& token, std::function<void()> wake)
      : source_(token.source_), wake_(std::move(wake)) {
    const std::lock_guard lock(source_->wakes_mutex_);
    source_->wakes_.push_back(this);
  }
  ~StopWake() {
    const std::lock_guard lock(source_->wakes_mutex_);
    auto& wakes = source_->wakes_;
    wakes.erase(std::find(wakes.begin(), wakes.end(), this));
  }
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

 private:
  friend class StopSource;
  const StopSource* source_;
  std::function<void()> wake_;
};

inline void StopSource::RunWakes() const {
  const std::lock_guard lock(wakes_mutex_);
  for (const StopWake* wake : wakes_) wake->wake_();
}

// Waits until the token is cancelled or the timeout passes; true when cancelled.
bool WaitForStop(const StopToken& token, std::int64_t timeout_ms);

}  // namespace orvo::platform
