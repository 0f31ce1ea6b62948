// The clock seam: wall time for timestamps and due checks, monotonic time for elapsed times.
#pragma once

#include <chrono>

namespace orvo {

using WallTime = std::chrono::system_clock::time_point;
using MonoTime = std::chrono::steady_clock::time_point;

// Nothing in the agent reads a clock on its own; tests hand in a clock they move by hand.
// Implementations may be called from any thread.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual WallTime Now() const = 0;
  virtual MonoTime Monotonic() const = 0;
};

class SystemClock final : public Clock {
 public:
  WallTime Now() const override { return std::chrono::system_clock::now(); }
  MonoTime Monotonic() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace orvo
