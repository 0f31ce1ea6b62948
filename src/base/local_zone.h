// The host's time zone, as the log's time stamps read it.
#pragma once

#include "base/clock.h"

namespace orvo {

// A civil date and time: what a clock on the wall shows.
struct CivilTime {
  int year = 1970;
  int month = 1;  // 1 to 12
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Turns an instant into the civil time of a zone. Implementations may be called from any
// thread.
class LocalZone {
 public:
  virtual ~LocalZone() = default;
  virtual CivilTime At(WallTime time) const = 0;
};

// The civil time in UTC: the fallback when the system cannot give a local one.
CivilTime UtcCivilTime(WallTime time);

}  // namespace orvo
