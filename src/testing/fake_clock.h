// A clock that tests move by hand.
#pragma once

#include <chrono>

#include "base/clock.h"
#include "base/local_zone.h"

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

// A zone a fixed offset east of UTC, with no daylight saving time.
class FakeZone final : public LocalZone {
 public:
  explicit FakeZone(std::chrono::minutes east_of_utc = {}) : offset_(east_of_utc) {}
  CivilTime At(WallTime time) const override { return UtcCivilTime(time + offset_); }

 private:
  std::chrono::minutes offset_;
};

}  // namespace orvo::testkit
