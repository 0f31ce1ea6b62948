#include <time.h>

#include <mutex>

#include "platform/local_zone.h"

namespace orvo::platform {

struct SystemLocalZone::State {
  std::mutex mu;
  bool read = false;
  WallTime read_at;
};

SystemLocalZone::SystemLocalZone() : state_(std::make_unique<State>()) {}
SystemLocalZone::~SystemLocalZone() = default;

CivilTime SystemLocalZone::At(WallTime time) const {
  {
    std::lock_guard lock(state_->mu);
    if (!state_->read || time < state_->read_at || time - state_->read_at >= kZoneReadAgainAfter) {
      // glibc's localtime_r keeps the zone it has; tzset reads TZ again, and the zone file
      // again only when it changed on disk.
      tzset();
      state_->read = true;
      state_->read_at = time;
    }
  }
  const time_t seconds = std::chrono::system_clock::to_time_t(time);
  struct tm parts {};
  if (localtime_r(&seconds, &parts) == nullptr) return UtcCivilTime(time);
  return CivilTime{.year = parts.tm_year + 1900,
                   .month = parts.tm_mon + 1,
                   .day = parts.tm_mday,
                   .hour = parts.tm_hour,
                   .minute = parts.tm_min,
                   .second = parts.tm_sec};
}

}  // namespace orvo::platform
