/*
 * Converts an instant to civil time in the system's zone by way of FILETIME and a UTC SYSTEMTIME,
 * falling back to UTC civil time when a step fails.
 */
#include <windows.h>

#include <mutex>

#include "platform/local_zone.h"

namespace orvo::platform {
namespace {

// 100-nanosecond ticks from 1601-01-01 (FILETIME's origin) to 1970-01-01.
constexpr std::int64_t kTicksFrom1601To1970 = 116'444'736'000'000'000LL;

}  // namespace

struct SystemLocalZone::State {
  std::mutex mu;
  bool read = false;
  WallTime read_at;
  TIME_ZONE_INFORMATION zone{};
  // False after a failed read too, so UTC is given until the next read is due.
  bool zone_known = false;
};

SystemLocalZone::SystemLocalZone() : state_(std::make_unique<State>()) {}
SystemLocalZone::~SystemLocalZone() = default;

CivilTime SystemLocalZone::At(WallTime time) const {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>>(
          time.time_since_epoch())
          .count();
  // Before 1601 the sum below would be negative and wrap to a huge unsigned value.
  if (ticks < -kTicksFrom1601To1970) return UtcCivilTime(time);
  const auto since_1601 = static_cast<std::uint64_t>(ticks + kTicksFrom1601To1970);
  const FILETIME file_time{static_cast<DWORD>(since_1601), static_cast<DWORD>(since_1601 >> 32)};
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&file_time, &utc)) return UtcCivilTime(time);

  SYSTEMTIME local{};
  {
    // Held through the conversion as well, since that reads the zone another thread may be
    // refreshing.
    std::lock_guard lock(state_->mu);
    State& state = *state_;
    // Age is judged by the instants passed in, not a clock; an earlier instant forces a new read.
    if (!state.read || time < state.read_at || time - state.read_at >= kZoneReadAgainAfter) {
      state.zone_known = GetTimeZoneInformation(&state.zone) != TIME_ZONE_ID_INVALID;
      state.read = true;
      state.read_at = time;
    }
    if (!state.zone_known || !SystemTimeToTzSpecificLocalTime(&state.zone, &utc, &local)) {
      return UtcCivilTime(time);
    }
  }
  return CivilTime{.year = local.wYear,
                   .month = local.wMonth,
                   .day = local.wDay,
                   .hour = local.wHour,
                   .minute = local.wMinute,
                   .second = local.wSecond};
}

}  // namespace orvo::platform
