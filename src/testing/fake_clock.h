// A clock that tests move by hand.
#pragma once

#include <chrono>

#include "base/clock.h"

namespace orvo::testkit {

class FakeClock final : public Clock {
 public:
  WallTime Now() const override { return wall; }
  MonoTime Monotonic() const override { return mono; }

  void Advance(std::chrono::nanoseconds by) {
    wall += std::chrono::duration_cast<WallTime::duration>(by);
    mono += by;
  }

  WallTime wall{std::chrono::seconds(1'700'000'000)};
  MonoTime mono{std::chrono::seconds(1000)};
};

}  // namespace orvo::testkit
