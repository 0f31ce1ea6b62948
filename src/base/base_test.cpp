#include <cerrno>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>

#include <gtest/gtest.h>

#include "base/logger.h"
#include "base/os_error.h"
#include "base/result.h"
#include "base/saturate.h"
#include "base/time_text.h"

namespace orvo {
namespace {

TEST(OsError, ReadsLikeGoWithALowerCaseReason) {
  EXPECT_EQ(OsError("open", "/etc/x.yaml", ENOENT).message,
            "open /etc/x.yaml: no such file or directory");
  EXPECT_EQ(OsError("read", "/etc", EISDIR).message, "read /etc: is a directory");
  EXPECT_EQ(OsError("mkdir", "/a", EACCES).message, "mkdir /a: permission denied");
}

TEST(Result, CarriesAValueOrAWrappedError) {
  Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);
  Result<int> bad = Error{"connection refused"}.Wrap("dial tcp 10.0.0.9:443");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "dial tcp 10.0.0.9:443: connection refused");
  Result<void> nothing = Ok();
  EXPECT_TRUE(nothing.ok());
}

TEST(SaturatingInt64, TruncatesTowardZeroAndClampsAtTheEnds) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    double in;
    std::int64_t want;
  } cases[] = {
      {30.7, 30},
      {-0.9, 0},
      {-30.7, -30},
      {std::nan(""), 0},
      {INFINITY, kMax},
      {-INFINITY, kMin},
      {9223372036854775808.0, kMax},  // 2^63, one past the largest int64
      {1e300, kMax},
      {-9223372036854775808.0, kMin},  // exactly representable
      {-1e300, kMin},
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
  };
  for (const auto& c : cases) EXPECT_EQ(SaturatingInt64(c.in), c.want) << c.in;
}

TEST(UtcTimestamp, WritesRfc3339WithWholeSecondsAndZ) {
  using namespace std::chrono;
  EXPECT_EQ(UtcTimestamp(WallTime{seconds{0}}), "1970-01-01T00:00:00Z");
  // Fractions are cut, not rounded.
  EXPECT_EQ(UtcTimestamp(WallTime{seconds{1'781'503'944} + milliseconds{999}}),
            "2026-06-15T06:12:24Z");
  EXPECT_EQ(UtcTimestamp(WallTime{seconds{951'782'400}}), "2000-02-29T00:00:00Z");
}

TEST(LogTime, WritesEveryFieldWithItsLeadingZeros) {
  const struct {
    CivilTime time;
    const char* want;
  } cases[] = {
      {{2026, 6, 5, 7, 8, 9}, "2026/06/05 07:08:09"},
      {{1999, 12, 31, 23, 59, 59}, "1999/12/31 23:59:59"},
      {{987, 1, 2, 3, 4, 5}, "0987/01/02 03:04:05"},
      // Years a zone may give that do not have four digits are written whole.
      {{12345, 1, 2, 3, 4, 5}, "12345/01/02 03:04:05"},
      {{-1, 1, 2, 3, 4, 5}, "-001/01/02 03:04:05"},
  };
  for (const auto& c : cases) {
    std::string text = "x ";
    AppendLogTime(text, c.time);
    EXPECT_EQ(text, std::string("x ") + c.want);
  }
}

class FixedClock final : public Clock {
 public:
  WallTime Now() const override { return WallTime{std::chrono::seconds{1'781'503'944}}; }
  MonoTime Monotonic() const override { return MonoTime{}; }
};

// Five and a half hours east of UTC: the stamp shows the zone's time, not UTC's.
class ZoneEastOfUtc final : public LocalZone {
 public:
  CivilTime At(WallTime time) const override {
    return UtcCivilTime(time + std::chrono::minutes{5 * 60 + 30});
  }
};

TEST(Logger, WritesTheZonesTimeOneBlankAndTheMessageOnOneLine) {
  std::ostringstream out;
  FixedClock clock;
  ZoneEastOfUtc zone;
  Logger log(out, clock, zone);
  log.Log("push ok: 19 metrics");
  log.Log({"network push ok: ", "4", " metrics"});
  EXPECT_EQ(out.str(),
            "2026/06/15 11:42:24 push ok: 19 metrics\n"
            "2026/06/15 11:42:24 network push ok: 4 metrics\n");
}

// A deployment error names the path the server sent; a line feed or an escape sequence in it
// must not start a forged line of its own or recolour the operator's terminal.
TEST(Logger, WritesControlCharactersOfAMessageEscapedSoItCannotForgeALine) {
  std::ostringstream out;
  FixedClock clock;
  ZoneEastOfUtc zone;
  Logger log(out, clock, zone);
  log.Log("scp deploy failed: id=7 open /x/a\n2026/06/15 06:12:24 shutdown\r\x1b[31m\tb");
  EXPECT_EQ(out.str(),
            "2026/06/15 11:42:24 scp deploy failed: id=7 open /x/a\\n2026/06/15 06:12:24 "
            "shutdown\\r\\x1b[31m\\tb\n");
}

}  // namespace
}  // namespace orvo
