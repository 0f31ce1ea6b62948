/*
 * Feeds literal texts to the parsers and compares figures, error messages and interface names, so
 * no test depends on the machine it runs on. Most refusals and edge cases sit in local tables
 * whose loop prints the row's name or text on failure. ExpectCounters does the comparing for the
 * interface tests. The error strings are matched exactly, so rewording one in the parser means
 * changing it here too.
 */
#include "platform/linux/procfs_linux.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace orvo::platform::procfs {
namespace {

// The ceiling at which the saturating sums and products stay, 18446744073709551615 in the literal
// texts below.
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// --- /proc/stat ---------------------------------------------------------------------------

TEST(ParseStat, SumsTheEightStatesAndCountsIowaitAsIdle) {
  const auto times = ParseStat(
      "cpu  100 20 30 400 50 6 7 8 900 1000\n"  // guest time is already in user and nice
      "cpu0 50 10 15 200 25 3 3 4 450 500\n"
      "intr 123 0 0\n"
      "btime 1700000000\n");
  ASSERT_TRUE(times.ok()) << times.error().message;
  // The sum is spelled out by column; 900 and 1000 are absent because counting them would add
  // guest time twice.
  EXPECT_EQ(times->total, 100u + 20 + 30 + 400 + 50 + 6 + 7 + 8);
  EXPECT_EQ(times->idle, 400u + 50);
}

// Four values are the least the parser accepts: 10 + 0 + 5 + 85 is 100, and with no iowait column
// idle stays at 85.
TEST(ParseStat, OlderKernelsWithFewerStatesCountTheMissingOnesAsZero) {
  const auto times = ParseStat("cpu 10 0 5 85\n");
  ASSERT_TRUE(times.ok()) << times.error().message;
  EXPECT_EQ(times->total, 100u);
  EXPECT_EQ(times->idle, 85u);
}

TEST(ParseStat, SaturatesInsteadOfWrappingNearTwoToThe64) {
  // Total reaches the ceiling with the first field and must stay there through the rest. Idle
  // reaches it with the fourth, and the iowait value of 1 would then wrap it to 0.
  const auto times = ParseStat("cpu 18446744073709551615 1 0 18446744073709551615 1\n");
  ASSERT_TRUE(times.ok()) << times.error().message;
  EXPECT_EQ(times->total, kMax64);
  EXPECT_EQ(times->idle, kMax64);
}

TEST(ParseStat, RejectsTextWithoutAUsableMachineWideLine) {
  // The rows cover three outcomes: no line whose first field is exactly "cpu", a line that ends
  // before the idle column, and a field that is not a whole unsigned 64-bit number. The bad field
  // is quoted in the message, so each such row shows which one stopped the parser.
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"empty", "", "no cpu line"},
      {"only per-processor lines", "cpu0 1 2 3 4\ncpu1 1 2 3 4\n", "no cpu line"},
      {"three fields", "cpu 1 2 3\n", "cpu line has fewer than 4 fields"},
      {"no fields", "cpu\n", "cpu line has fewer than 4 fields"},
      {"garbage field", "cpu 1 2 x3 4\n", "bad cpu field \"x3\""},
      {"negative field", "cpu 1 -2 3 4\n", "bad cpu field \"-2\""},
      {"beyond 64 bits", "cpu 18446744073709551616 1 2 3\n",
       "bad cpu field \"18446744073709551616\""},
  };
  for (const auto& c : cases) {
    const auto times = ParseStat(c.text);
    // A failed ASSERT leaves the test at once, so error() is not asked of a successful result.
    ASSERT_FALSE(times.ok()) << c.name;
    EXPECT_EQ(times.error().message, c.error) << c.name;
  }
}

// --- /proc/loadavg ------------------------------------------------------------------------

TEST(ParseLoadAvg, ReadsTheFirstThreeFields) {
  // The fields after the third, "2/389" and "12345", are not loads and must not cause a refusal.
  const auto load = ParseLoadAvg("0.52 1.75 12.00 2/389 12345\n");
  ASSERT_TRUE(load.ok()) << load.error().message;
  EXPECT_DOUBLE_EQ(load->load1, 0.52);
  EXPECT_DOUBLE_EQ(load->load5, 1.75);
  EXPECT_DOUBLE_EQ(load->load15, 12.0);
}

TEST(ParseLoadAvg, RefusesAnythingThatIsNotThreeFiniteLoads) {
  // "0.5\n0.6 0.7\n" shows that fields are not gathered across lines, and "0.5x" that a numeric
  // prefix is not enough. "nan", "inf" and "-0.7" do parse as doubles and are turned down by the
  // range test.
  for (const char* text : {"", "\n", "0.5 0.6\n", "0.5\n0.6 0.7\n", "0.5 abc 0.7 1/2 3\n",
                           "nan 0.6 0.7\n", "0.5 inf 0.7\n", "0.5 0.6 -0.7\n", "0.5x 0.6 0.7\n"}) {
    const auto load = ParseLoadAvg(text);
    ASSERT_FALSE(load.ok()) << "\"" << text << "\"";
    EXPECT_EQ(load.error().message, "no three load averages");
  }
}

// --- /proc/meminfo ------------------------------------------------------------------------

TEST(ParseMeminfo, UsedIsTotalLessAvailableInBytes) {
  // MemFree sits between the two wanted keys and must be passed over. Used is 16000000 - 12000000
  // = 4000000 kB, a quarter of the total.
  const auto memory = ParseMeminfo(
      "MemTotal:       16000000 kB\n"
      "MemFree:         1000000 kB\n"
      "MemAvailable:   12000000 kB\n"
      "Buffers:          200000 kB\n"
      "SwapTotal:       2000000 kB\n");
  ASSERT_TRUE(memory.ok()) << memory.error().message;
  EXPECT_EQ(memory->total_bytes, 16'000'000ull * 1024);
  EXPECT_EQ(memory->used_bytes, 4'000'000ull * 1024);
  EXPECT_DOUBLE_EQ(memory->used_percent, 25.0);
}

// Odd but well-formed figures are results, not errors. A total of 0 must not lead to a division by
// zero, and 100 kB less 200 kB must not wrap. In the third row the product with 1024 stops at the
// ceiling, so used equals total and the share is 100 percent.
TEST(ParseMeminfo, ImpossibleFiguresGiveZeroNotNaNOrWrappedValues) {
  const struct {
    const char* name;
    const char* text;
    std::uint64_t total;
    std::uint64_t used;
    double percent;
  } cases[] = {
      {"nothing installed", "MemTotal: 0 kB\nMemAvailable: 0 kB\n", 0, 0, 0},
      {"more available than installed", "MemTotal: 100 kB\nMemAvailable: 200 kB\n", 102400, 0, 0},
      {"kibibytes beyond 64 bits of bytes",
       "MemTotal: 18446744073709551615 kB\nMemAvailable: 0 kB\n", kMax64, kMax64, 100},
      {"order does not matter", "MemAvailable: 50 kB\nMemTotal: 100 kB\n", 102400, 51200, 50},
  };
  for (const auto& c : cases) {
    const auto memory = ParseMeminfo(c.text);
    ASSERT_TRUE(memory.ok()) << c.name << ": " << memory.error().message;
    EXPECT_EQ(memory->total_bytes, c.total) << c.name;
    EXPECT_EQ(memory->used_bytes, c.used) << c.name;
    EXPECT_DOUBLE_EQ(memory->used_percent, c.percent) << c.name;
  }
}

TEST(ParseMeminfo, MissingOrGarbledFieldsAreErrors) {
  // Total is checked before available, which is why the empty text names MemTotal. "5 MB" fails on
  // its unit, "MemTotal:" on its missing number, and "MemTotalX" is simply another key, so that
  // row ends as a missing line rather than a bad one.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "no MemTotal line"},
      {"MemAvailable: 10 kB\n", "no MemTotal line"},
      {"MemTotal: 10 kB\nMemFree: 5 kB\n", "no MemAvailable line"},
      {"MemTotal: ten kB\nMemAvailable: 5 kB\n", "bad MemTotal line"},
      {"MemTotal: 10 kB\nMemAvailable: 5 MB\n", "bad MemAvailable line"},
      {"MemTotal:\nMemAvailable: 5 kB\n", "bad MemTotal line"},
      {"MemTotal: 18446744073709551616 kB\nMemAvailable: 5 kB\n", "bad MemTotal line"},
      {"MemTotalX: 10 kB\nMemAvailable: 5 kB\n", "no MemTotal line"},
  };
  for (const auto& c : cases) {
    const auto memory = ParseMeminfo(c.text);
    ASSERT_FALSE(memory.ok()) << c.text;
    EXPECT_EQ(memory.error().message, c.error) << c.text;
  }
}

// --- /proc/swaps --------------------------------------------------------------------------

constexpr const char* kSwapsHeader = "Filename\t\t\t\tType\t\tSize\t\tUsed\t\tPriority\n";

// A header without devices is a valid answer, unlike the empty text refused further down.
TEST(ParseSwaps, NoSwapIsZeroPercent) {
  const auto swap = ParseSwaps(kSwapsHeader);
  ASSERT_TRUE(swap.ok()) << swap.error().message;
  EXPECT_EQ(swap->total_bytes, 0u);
  EXPECT_EQ(swap->used_bytes, 0u);
  EXPECT_EQ(swap->used_percent, 0.0);
}

// "\\040" puts a backslash and three digits in the text, so the name stays one field. A real blank
// there would shift the columns and "file" would be read as the size. The share comes from the
// sums: 1000000 of 4000000 kB is 25 percent.
TEST(ParseSwaps, SumsEveryDeviceIncludingNamesWithEscapedBlanks) {
  const auto swap =
      ParseSwaps(std::string(kSwapsHeader) +
                 "/dev/sda3                               partition\t3000000\t\t"
                 "1000000\t\t-2\n"
                 "/swap\\040file                          file\t\t1000000\t\t0\t\t-3\n");
  ASSERT_TRUE(swap.ok()) << swap.error().message;
  EXPECT_EQ(swap->total_bytes, 4'000'000ull * 1024);
  EXPECT_EQ(swap->used_bytes, 1'000'000ull * 1024);
  EXPECT_DOUBLE_EQ(swap->used_percent, 25.0);
}

TEST(ParseSwaps, RefusesTextItCannotAccountFor) {
  // The text is a std::string because the last two rows are joined to the header at run time. The
  // second row shows that a device line in the header's place is not accepted, and the third stops
  // before the Used column.
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "no header line"},
      {"/dev/sda3 partition 100 10 -2\n", "no header line"},
      {std::string(kSwapsHeader) + "/dev/sda3 partition 100\n", "bad swap device line"},
      {std::string(kSwapsHeader) + "/dev/sda3 partition 100 ten -2\n", "bad swap device line"},
  };
  for (const auto& c : cases) {
    const auto swap = ParseSwaps(c.text);
    ASSERT_FALSE(swap.ok()) << c.text;
    EXPECT_EQ(swap.error().message, c.error) << c.text;
  }
}

// --- /proc/net/dev ------------------------------------------------------------------------

constexpr const char* kNetDevHeader =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs "
    "drop fifo colls carrier compressed\n";

// Sent comes before received here, the reverse of the kernel's columns, so the expected pairs
// below read backwards against the text.
struct Expected {
  std::string name;
  std::uint64_t sent;
  std::uint64_t recv;
};

void ExpectCounters(const std::vector<NetCounter>& got, const std::vector<Expected>& want,
                    const std::string& context) {
  // The sizes must match before the loop indexes got by want's length. A failed ASSERT leaves only
  // this helper, not the calling test.
  ASSERT_EQ(got.size(), want.size()) << context;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].name, want[i].name) << context << " #" << i;
    EXPECT_EQ(got[i].bytes_sent, want[i].sent) << context << " #" << i;
    EXPECT_EQ(got[i].bytes_recv, want[i].recv) << context << " #" << i;
  }
}

TEST(ParseNetDev, ReadsReceivedAndSentBytesInTheKernelsOrder) {
  // The last line numbers its columns from 1 to 16, so the expected 9 and 1 show directly which
  // ones are read. For "lo" the two figures differ by one, enough to expose a swap.
  const std::string text =
      std::string(kNetDevHeader) +
      "    lo: 186490990   35545    0    0    0     0          0         0 186490991   35545    "
      "0    0    0     0       0          0\n"
      "  eth0: 19000825     739    0    0    0     0          0         0    44525     586    0 "
      "   0    0     0       0          0\n"
      "enx00e04c680123: 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n";
  ExpectCounters(
      ParseNetDev(text),
      {{"lo", 186490991, 186490990}, {"eth0", 44525, 19000825}, {"enx00e04c680123", 9, 1}},
      "kernel text");
}

// Cutting at the first colon would turn "eth0:1" into "eth0" and spoil its counters. "Ethernet
// 2:5" has no blank after the colon, so the first counter must be found right behind it.
TEST(ParseNetDev, NamesKeepTheirColonsAndInnerBlanks) {
  // The kernel right-aligns the name in six columns and ends it with the last colon.
  const std::string text = std::string(kNetDevHeader) +
                           "eth0:1: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n"
                           "  a b: 3 0 0 0 0 0 0 0 4 0 0 0 0 0 0 0\n"
                           "Ethernet 2:5 0 0 0 0 0 0 0 6 0 0 0 0 0 0 0\n";
  ExpectCounters(ParseNetDev(text), {{"eth0:1", 2, 1}, {"a b", 4, 3}, {"Ethernet 2", 6, 5}},
                 "names");
}

// Counters are not saturated when read: the value 2^64 on "over" does not parse and the whole line
// is dropped, while "ok" after it proves that reading goes on.
TEST(ParseNetDev, CountersUpToTwoToThe64MinusOneAreKept) {
  const std::string text = std::string(kNetDevHeader) +
                           "  big: 18446744073709551615 0 0 0 0 0 0 0 18446744073709551614 0 0 "
                           "0 0 0 0 0\n"
                           " over: 18446744073709551616 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0\n"
                           " ok: 1 0 0 0 0 0 0 0 2 0 0 0 0 0 0 0\n";
  ExpectCounters(ParseNetDev(text), {{"big", kMax64 - 1, kMax64}, {"ok", 2, 1}},
                 "near 2^64, one line beyond");
}

// "short" ends one column before the sent bytes. "words" has its bad value in a column that is not
// kept, yet the line is still dropped. "minus" fails in the sent column itself, and "good" must be
// read although no newline ends it.
TEST(ParseNetDev, PassesOverLinesItCannotRead) {
  const std::string text = std::string(kNetDevHeader) +
                           "  short: 1 2 3 4 5 6 7 8\n"  // no sent bytes
                           "  words: 1 2 3 four 5 6 7 8 9 10 11 12 13 14 15 16\n"
                           "  minus: 1 2 3 4 5 6 7 8 -9 10 11 12 13 14 15 16\n"
                           "      : 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16\n"  // no name
                           "garbage without a colon\n"
                           "\n"
                           "  good: 7 0 0 0 0 0 0 0 8 0 0 0 0 0 0 0";  // no final newline
  ExpectCounters(ParseNetDev(text), {{"good", 8, 7}}, "mixed lines");
  EXPECT_TRUE(ParseNetDev("").empty());
  // Neither heading line contains a colon, so both are passed over.
  EXPECT_TRUE(ParseNetDev(kNetDevHeader).empty());
}

// --- /proc entries ------------------------------------------------------------------------

TEST(IsProcessEntry, OnlyAllDigitNamesAreProcesses) {
  // "12a" fails on its last character, so a leading digit is not enough, and " 12" shows that
  // blanks are not trimmed.
  const struct {
    const char* name;
    bool process;
  } cases[] = {
      {"1", true},     {"31086", true},        {"", false},
      {"self", false}, {"12a", false},         {"-1", false},
      {".", false},    {"thread-self", false}, {" 12", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsProcessEntry(c.name), c.process) << c.name;
}

}  // namespace
}  // namespace orvo::platform::procfs
