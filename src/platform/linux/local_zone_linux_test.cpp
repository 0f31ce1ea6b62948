// The log's time zone: read once, not at every line, and read again within a minute of a
// change.
#include <stdlib.h>
#include <time.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/local_zone.h"

namespace orvo::platform {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Sets TZ for one test and puts back what was there.
class ZoneVariable {
 public:
  explicit ZoneVariable(const char* zone) {
    if (const char* before = getenv("TZ")) before_ = before;
    Set(zone);
  }
  ~ZoneVariable() {
    if (before_) {
      setenv("TZ", before_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void Set(const char* zone) { setenv("TZ", zone, 1); }

 private:
  std::optional<std::string> before_;
};

// 2026-01-15 12:00:00 UTC and 2026-07-15 12:00:00 UTC.
const WallTime kWinterNoon{seconds{1'768'478'400}};
const WallTime kSummerNoon{seconds{1'784'116'800}};

TEST(SystemLocalZone, GivesTheZonesTimeWithItsDaylightSavingRules) {
  ZoneVariable tz("EST5EDT,M3.2.0,M11.1.0");
  SystemLocalZone zone;
  const CivilTime winter = zone.At(kWinterNoon);
  EXPECT_EQ(winter.year, 2026);
  EXPECT_EQ(winter.month, 1);
  EXPECT_EQ(winter.day, 15);
  EXPECT_EQ(winter.hour, 7);
  EXPECT_EQ(zone.At(kSummerNoon).hour, 8);
  EXPECT_EQ(zone.At(kWinterNoon + hours{12}).day, 15);  // 19:00 the same day
  EXPECT_EQ(zone.At(kWinterNoon + hours{17}).day, 16);
}

TEST(SystemLocalZone, KeepsTheZoneItReadUntilAMinuteHasPassed) {
  ZoneVariable tz("UTC0");
  SystemLocalZone zone;
  EXPECT_EQ(zone.At(kWinterNoon).hour, 12);
  tz.Set("XST-5");  // five hours east
  // Lines in the same minute keep the zone as it was read.
  EXPECT_EQ(zone.At(kWinterNoon + seconds{1}).hour, 12);
  EXPECT_EQ(zone.At(kWinterNoon + seconds{59}).hour, 12);
  // A minute after the last reading the zone is read again.
  EXPECT_EQ(zone.At(kWinterNoon + seconds{60}).hour, 17);
}

TEST(SystemLocalZone, ReadsTheZoneAgainWhenTheClockWasSetBack) {
  ZoneVariable tz("UTC0");
  SystemLocalZone zone;
  EXPECT_EQ(zone.At(kWinterNoon).hour, 12);
  tz.Set("XST-5");
  EXPECT_EQ(zone.At(kWinterNoon - seconds{1}).hour, 16);
}

}  // namespace
}  // namespace orvo::platform
