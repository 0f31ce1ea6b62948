// The arithmetic on canned figures: under Wine the live memory, page-file and disk figures are
// not those of a real Windows machine, so these cases stand in for them.
#include "platform/windows/system_figures_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace orvo::platform {
namespace {

// The value the saturating helpers stop at, used below both as extreme input and as the expected
// result.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

// The backwards cases pin the clamping of each difference by itself. When idle drops from 500 to
// 400 while kernel and user each gain 100, idle counts as 0 of 200 and the share is 100. When idle
// grows by 300 against a total of 200, the busy part stops at 0. An empty first snapshot makes the
// second one the whole interval: 1500 in total less 750 idle is 50 percent.
TEST(WindowsFigures, CpuBusyShareCountsKernelTimeLessIdleAsBusy) {
  const struct {
    const char* name;
    WindowsCpuTimes before, after;
    double percent;
  } cases[] = {
      // Kernel time includes idle time: 100 of kernel of which 60 idle, plus 20 user, is 60
      // busy out of 120.
      {"kernel includes idle", {1000, 2000, 500}, {1060, 2100, 520}, 50.0},
      {"all idle", {0, 0, 0}, {100, 100, 0}, 0.0},
      {"all user", {0, 0, 0}, {0, 0, 400}, 100.0},
      {"no time passed", {5, 10, 3}, {5, 10, 3}, 0.0},
      {"idle went backwards", {500, 1000, 0}, {400, 1100, 100}, 100.0},
      {"everything went backwards", {500, 1000, 900}, {1, 2, 3}, 0.0},
      {"idle above kernel and user", {0, 0, 0}, {300, 100, 100}, 0.0},
      {"first snapshot missing", {}, {750, 1000, 500}, 50.0},
  };
  // The case name is streamed into the failure message, since the loop gives all cases the same
  // source line.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(CpuBusyPercent(c.before, c.after), c.percent) << c.name;
  }
}

// The last case reports 5 GiB available out of 4 GiB: used must come out as 0, not as a wrapped
// difference.
TEST(WindowsFigures, MemoryUsedIsWhatIsNotAvailable) {
  const struct {
    std::uint64_t total, available, used;
    double percent;
  } cases[] = {
      {16 * kGiB, 4 * kGiB, 12 * kGiB, 75.0},
      {8 * kGiB, 8 * kGiB, 0, 0.0},
      {0, 0, 0, 0.0},  // what Wine answered in a sandbox: no division by zero
      {4 * kGiB, 5 * kGiB, 0, 0.0},
  };
  for (const auto& c : cases) {
    const MemoryUse memory = MemoryFromStatus(c.total, c.available);
    EXPECT_EQ(memory.total_bytes, c.total) << c.total << " " << c.available;
    EXPECT_EQ(memory.used_bytes, c.used) << c.total << " " << c.available;
    EXPECT_DOUBLE_EQ(memory.used_percent, c.percent) << c.total << " " << c.available;
  }
}

// Inputs are in pages, expected results in bytes. With a commit charge of 3000, a limit of 2000
// and 1000 physical pages, the size is 1000 pages and the use of 2000 is capped to it. In the
// saturating case both products exceed 64 bits and stop at kMax, so the share is still 100. A page
// size of 0 makes both byte counts 0, and the share is then 0 rather than NaN.
TEST(WindowsFigures, SwapIsTheCommitChargeBeyondPhysicalMemory) {
  const struct {
    const char* name;
    PageFileFigures pages;
    std::uint64_t total, used;
    double percent;
  } cases[] = {
      // 4 GiB of memory, a 2 GiB page file, 5 GiB committed: 1 GiB of it in the page file.
      {"page file half used", {1310720, 1572864, 1048576, 4096}, 2 * kGiB, kGiB, 50.0},
      {"commit fits in memory", {524288, 1572864, 1048576, 4096}, 2 * kGiB, 0, 0.0},
      {"no page file", {524288, 1048576, 1048576, 4096}, 0, 0, 0.0},
      {"limit below physical", {600, 500, 1000, 4096}, 0, 0, 0.0},
      {"commit above the limit", {3000, 2000, 1000, 4096}, 1000 * 4096, 1000 * 4096, 100.0},
      {"pages saturate", {kMax, kMax, 1, 1ull << 20}, kMax, kMax, 100.0},
      {"no page size", {3000, 4000, 1000, 0}, 0, 0, 0.0},
  };
  for (const auto& c : cases) {
    const SwapUse swap = SwapFromPageFile(c.pages);
    EXPECT_EQ(swap.total_bytes, c.total) << c.name;
    EXPECT_EQ(swap.used_bytes, c.used) << c.name;
    EXPECT_DOUBLE_EQ(swap.used_percent, c.percent) << c.name;
  }
}

// Used space comes from the volume's free bytes, while the share's denominator uses the caller's
// free bytes; the quota case has different values for the two and so catches a mix-up. With 20
// free of 10, used stops at 0 and the share is 0 / 20. In the last case used and available are
// both kMax, their sum stops at kMax, and the share is 100.
TEST(WindowsFigures, DiskShareLeavesOutSpaceTheCallerMayNotFill) {
  const struct {
    const char* name;
    std::uint64_t total, total_free, free_to_caller;
    DiskUse disk;
  } cases[] = {
      {"no quota", 100 * kGiB, 25 * kGiB, 25 * kGiB, {100 * kGiB, 75 * kGiB, 25 * kGiB, 75.0}},
      // A quota leaves the caller 5 GiB of the 25 free: 75 / (75 + 5).
      {"quota", 100 * kGiB, 25 * kGiB, 5 * kGiB, {100 * kGiB, 75 * kGiB, 5 * kGiB, 93.75}},
      {"empty volume", 10 * kGiB, 10 * kGiB, 10 * kGiB, {10 * kGiB, 0, 10 * kGiB, 0.0}},
      {"nothing reported", 0, 0, 0, {0, 0, 0, 0.0}},
      {"free above total", 10, 20, 20, {10, 0, 20, 0.0}},
      {"sum saturates", kMax, 0, kMax, {kMax, kMax, kMax, 100.0}},
  };
  for (const auto& c : cases) {
    const DiskUse disk = DiskFromFreeSpace(c.total, c.total_free, c.free_to_caller);
    EXPECT_EQ(disk.total_bytes, c.disk.total_bytes) << c.name;
    EXPECT_EQ(disk.used_bytes, c.disk.used_bytes) << c.name;
    EXPECT_EQ(disk.available_bytes, c.disk.available_bytes) << c.name;
    EXPECT_DOUBLE_EQ(disk.used_percent, c.disk.used_percent) << c.name;
  }
}

TEST(WindowsFigures, BootTimeIsTheWallClockLessTheTicks) {
  using std::chrono::milliseconds;
  // The extra half second makes the rounding visible: with 1999 ticks the boot moment is
  // 1699999998.501, which must read 1699999998. The cast is needed because system_clock's own tick
  // length differs between standard libraries.
  const auto now = std::chrono::duration_cast<std::chrono::system_clock::duration>(
      milliseconds(1'700'000'000'500));
  const struct {
    std::uint64_t ticks_ms, uptime, boot;
  } cases[] = {
      {3'600'000, 3600, 1'699'996'400},
      // Partial seconds: the uptime rounds down, the boot moment to the second before it.
      {1'999, 1, 1'699'999'998},
      {0, 0, 1'700'000'000},
      // Ticks reaching back before 1970 give no boot time rather than a wrapped one.
      {1'800'000'000'000, 1'800'000'000, 0},
  };
  for (const auto& c : cases) {
    const BootTimes times = BootTimesFromTicks(now, c.ticks_ms);
    EXPECT_EQ(times.uptime_seconds, c.uptime) << c.ticks_ms;
    EXPECT_EQ(times.boot_time, c.boot) << c.ticks_ms;
  }
}

// Builds 21999 and 22000 sit on either side of the switch to "Windows 11". Server 2025 has a build
// above it but no "Windows 10" in its name, so the build alone must not change a name. The empty
// product must stay empty rather than become a bare "Microsoft ".
TEST(WindowsFigures, OsFamilyIsTheProductNameAfterTheMakersName) {
  const struct {
    const char* product;
    std::uint32_t build;
    const char* family;
  } cases[] = {
      {"Windows 10 Pro", 19045, "Microsoft Windows 10 Pro"},
      {"Windows 10 Pro", 22631, "Microsoft Windows 11 Pro"},
      {"Windows 10 Enterprise LTSC 2021", 19044, "Microsoft Windows 10 Enterprise LTSC 2021"},
      {"Windows Server 2022 Datacenter", 20348, "Microsoft Windows Server 2022 Datacenter"},
      {"Windows Server 2025 Standard", 26100, "Microsoft Windows Server 2025 Standard"},
      {"Windows 7 Professional", 7601, "Microsoft Windows 7 Professional"},
      {"Microsoft Windows XP", 2600, "Microsoft Windows XP"},
      {"Microsoft Windows 10 Home", 22000, "Microsoft Windows 11 Home"},
      {"Windows 10 Home", 21999, "Microsoft Windows 10 Home"},
      {"Windows 8.1 Pro", 9600, "Microsoft Windows 8.1 Pro"},
      {"", 19045, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OsFamilyFromProductName(c.product, c.build), c.family) << c.product;
  }
}

TEST(WindowsFigures, OsVersionIsMajorMinorAndBuild) {
  EXPECT_EQ(OsVersionText(10, 0, 19045), "10.0.19045");
  EXPECT_EQ(OsVersionText(6, 1, 7601), "6.1.7601");
  EXPECT_EQ(OsVersionText(0, 0, 0), "0.0.0");
  // The largest 32-bit value would print as -1 if a part were ever turned into a signed int.
  EXPECT_EQ(OsVersionText(4294967295u, 1, 22631), "4294967295.1.22631");
}

TEST(WindowsFigures, CountersGoUnderTheAdaptersNamesInTheAdaptersOrder) {
  // The adapters' order (7, 3, 9, 5) differs from the rows' order on purpose, so a result that
  // followed the table would fail.
  const std::vector<AdapterName> adapters = {
      {7, "Ethernet"}, {3, "Wi-Fi"}, {9, "Loopback Pseudo-Interface 1"}, {5, "Bluetooth"}};
  const std::vector<IfTableRow> rows = {
      {9, 0, 0},
      {3, 1'000, 2'000},
      {42, 111, 222},  // a filter interface ("Ethernet-WFP Native MAC Layer ..."): no adapter
      {7, kMax, (1ull << 53) + 1},
      // Adapter 5 has no row.
  };
  const auto counters = CountersOfAdapters(adapters, rows);
  // This has to stop the test on a mismatch, because the lines below index three elements.
  ASSERT_EQ(counters.size(), 3u);
  EXPECT_EQ(counters[0].name, "Ethernet");
  // kMax and 2^53 + 1 cannot be held exactly by a double, so these two checks fail if a counter
  // passes through floating point. Their different values also show up a swap of sent and
  // received.
  EXPECT_EQ(counters[0].bytes_sent, kMax);
  EXPECT_EQ(counters[0].bytes_recv, (1ull << 53) + 1);
  EXPECT_EQ(counters[1].name, "Wi-Fi");
  EXPECT_EQ(counters[1].bytes_sent, 1'000u);
  EXPECT_EQ(counters[1].bytes_recv, 2'000u);
  EXPECT_EQ(counters[2].name, "Loopback Pseudo-Interface 1");

  // Either side may be empty: no adapters means nothing to name, and no rows means every adapter
  // is skipped.
  EXPECT_TRUE(CountersOfAdapters({}, rows).empty());
  EXPECT_TRUE(CountersOfAdapters(adapters, {}).empty());
}

}  // namespace
}  // namespace orvo::platform
