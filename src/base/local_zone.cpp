#include "base/local_zone.h"

namespace orvo {

CivilTime UtcCivilTime(WallTime time) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  return CivilTime{.year = static_cast<int>(ymd.year()),
                   .month = static_cast<int>(static_cast<unsigned>(ymd.month())),
                   .day = static_cast<int>(static_cast<unsigned>(ymd.day())),
                   .hour = static_cast<int>(hms.hours().count()),
                   .minute = static_cast<int>(hms.minutes().count()),
                   .second = static_cast<int>(hms.seconds().count())};
}

}  // namespace orvo
