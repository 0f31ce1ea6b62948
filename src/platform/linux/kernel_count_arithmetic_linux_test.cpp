/*
 * Checks the arithmetic on fixed numbers, with no kernel reads, so each result can be worked out
 * by hand. Beside ordinary values, the cases feed in zero wholes, counters that run backwards and
 * counts at the 64-bit limit, where a plain subtraction or product would wrap.
 */
#include "platform/linux/kernel_count_arithmetic_linux.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvo::platform {
namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

TEST(Percent, IsZeroForAnEmptyWhole) {
  EXPECT_EQ(Percent(0, 0), 0.0);
  EXPECT_EQ(Percent(5, 0), 0.0);
  EXPECT_DOUBLE_EQ(Percent(1, 4), 25.0);
  // Both operands round to the same double, so the ratio is exactly 1.
  EXPECT_DOUBLE_EQ(Percent(kMax64, kMax64), 100.0);
}

TEST(SaturatingArithmetic, StopsAtTheLargestValue) {
  // This sum reaches the maximum without overflowing; the next one passes it by one and is
  // clamped.
  EXPECT_EQ(SaturatingAdd(kMax64 - 1, 1), kMax64);
  EXPECT_EQ(SaturatingAdd(kMax64, 1), kMax64);
  EXPECT_EQ(SaturatingMul(kMax64 / 2, 3), kMax64);
  // 2^63 still fits, so it must come back exact, not saturated.
  EXPECT_EQ(SaturatingMul(1ull << 32, 1ull << 31), 1ull << 63);
}

TEST(CpuBusyPercent, IsTheBusyShareOfTheTicksBetweenSnapshots) {
  // Each snapshot is {idle, total}. In the first case idle grows by 75 and total by 100, leaving
  // 25 busy ticks of 100. When only idle falls, its change counts as 0 and the whole interval is
  // busy.
  const struct {
    const char* name;
    CpuTimes before;
    CpuTimes after;
    double percent;
  } cases[] = {
      {"a quarter busy", {100, 200}, {175, 300}, 25},
      {"all idle", {100, 200}, {200, 300}, 0},
      {"all busy", {100, 200}, {100, 300}, 100},
      {"since boot", {0, 0}, {300, 400}, 25},
      {"no tick passed", {100, 200}, {100, 200}, 0},
      {"total went backwards", {100, 200}, {50, 100}, 0},
      {"idle went backwards", {100, 200}, {90, 300}, 100},
      {"idle grew more than total", {100, 200}, {400, 300}, 0},
  };
  for (const auto& c : cases) {
    const double percent = CpuBusyPercent(c.before, c.after);
    EXPECT_DOUBLE_EQ(percent, c.percent) << c.name;
  }
}

TEST(DiskUseFromBlocks, CountsUsedAgainstTheSpaceUsersCanFillAsDfDoes) {
  // 1000 blocks, 300 free of which 250 open to users: 700 used, 700 / 950 full.
  const DiskUse disk = DiskUseFromBlocks(1000, 300, 250, 4096);
  EXPECT_EQ(disk.total_bytes, 1000u * 4096);
  EXPECT_EQ(disk.used_bytes, 700u * 4096);
  EXPECT_EQ(disk.available_bytes, 250u * 4096);
  EXPECT_DOUBLE_EQ(disk.used_percent, 700.0 / 950.0 * 100);
}

TEST(DiskUseFromBlocks, EmptyOrImpossibleCountsGiveFiniteFigures) {
  const DiskUse empty = DiskUseFromBlocks(0, 0, 0, 4096);
  EXPECT_EQ(empty.used_percent, 0.0);

  // Used is clamped to 0 blocks, but the 20 available ones keep the whole above zero.
  const DiskUse more_free_than_total = DiskUseFromBlocks(10, 20, 20, 512);
  EXPECT_EQ(more_free_than_total.used_bytes, 0u);
  EXPECT_EQ(more_free_than_total.used_percent, 0.0);

  // Both byte counts saturate, and so does their sum, so the share is maximum over maximum: 100,
  // not 50.
  const DiskUse huge = DiskUseFromBlocks(kMax64, 0, kMax64, 4096);
  EXPECT_EQ(huge.total_bytes, kMax64);
  EXPECT_EQ(huge.used_bytes, kMax64);
  EXPECT_TRUE(std::isfinite(huge.used_percent));
  EXPECT_DOUBLE_EQ(huge.used_percent, 100.0);
}

TEST(BootTimesFromClocks, WholeSecondsOfUptimeAndOfTheBootInstant) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const BootTimes times = BootTimesFromClocks(seconds(1'700'000'000) + milliseconds(300),
                                              seconds(1000) + milliseconds(700));
  EXPECT_EQ(times.uptime_seconds, 1000u);
  // Booted at 1'699'998'999.6: the whole second it fell in.
  EXPECT_EQ(times.boot_time, 1'699'998'999u);
}

TEST(BootTimesFromClocks, AWallClockBeforeTheBootGivesZeroNotAWrappedValue) {
  using std::chrono::seconds;
  // The boot instant comes out at -400 seconds; uptime doesn't depend on the wall clock and stays
  // right.
  const BootTimes times = BootTimesFromClocks(seconds(100), seconds(500));
  EXPECT_EQ(times.uptime_seconds, 500u);
  EXPECT_EQ(times.boot_time, 0u);
}

}  // namespace
}  // namespace orvo::platform
