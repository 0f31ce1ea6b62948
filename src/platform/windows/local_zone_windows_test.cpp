// The log's time zone on Windows: the system's zone, daylight saving time included, as the C
// runtime's own reading of it shows the same instants.
#include <time.h>

#include <gtest/gtest.h>

#include "platform/local_zone.h"

namespace orvo::platform {
namespace {

using std::chrono::seconds;

TEST(SystemLocalZone, AgreesWithTheRuntimesLocalTimeInWinterAndSummer) {
  SystemLocalZone zone;
  // 2026-01-15 12:00:00 UTC, 2026-07-15 12:00:00 UTC, and a minute before a new year in UTC.
  for (const long long instant : {1'768'478'400LL, 1'784'116'800LL, 1'798'761'540LL}) {
    const __time64_t t = instant;
    struct tm expected {};
    ASSERT_EQ(_localtime64_s(&expected, &t), 0);
    const CivilTime got = zone.At(WallTime{seconds{instant}});
    EXPECT_EQ(got.year, expected.tm_year + 1900) << instant;
    EXPECT_EQ(got.month, expected.tm_mon + 1) << instant;
    EXPECT_EQ(got.day, expected.tm_mday) << instant;
    EXPECT_EQ(got.hour, expected.tm_hour) << instant;
    EXPECT_EQ(got.minute, expected.tm_min) << instant;
    EXPECT_EQ(got.second, expected.tm_sec) << instant;
  }
}

}  // namespace
}  // namespace orvo::platform
