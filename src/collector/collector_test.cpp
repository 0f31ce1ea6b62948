/*
 * Checks the collector against a fake reader and a fake clock, so that each expected key, value
 * and timestamp can be worked out by hand. The helpers at the top reduce a list of readings to
 * keys or key-value pairs and check what must hold for every reading; the tests then set the
 * fake's figures, move the clock and collect. Because rates depend on the previous sample, the
 * order of clock moves, counter changes and collections within a test is part of what it tests.
 * One test runs on the real reader and can therefore check only keys and form, and the last one
 * compares reused lists with fresh ones.
 */
#include "collector/collector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/time_text.h"
#include "platform/system_reader.h"
#include "testing/fake_clock.h"
#include "testing/fake_system_reader.h"

namespace orvo::collector {
namespace {

using messages::MetricReading;
using platform::NetCounter;
using std::chrono::seconds;
using testkit::FakeClock;
using testkit::FakeSystemReader;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// FakeClock's wall time, 1'700'000'000 s after the epoch, in UTC.
constexpr const char* kFakeNowText = "2023-11-14T22:13:20Z";

using KeyValues = std::vector<std::pair<std::string, double>>;

std::vector<std::string> Keys(const std::vector<MetricReading>& readings) {
  std::vector<std::string> keys;
  for (const auto& reading : readings) keys.push_back(reading.Key);
  return keys;
}

// A reading without a value is reported here and still takes its place in the list as NaN, so the
// positions of the readings after it do not shift.
KeyValues Values(const std::vector<MetricReading>& readings) {
  KeyValues values;
  for (const auto& reading : readings) {
    EXPECT_TRUE(reading.Value.has_value()) << reading.Key;
    values.emplace_back(reading.Key, reading.Value.value_or(kNaN));
  }
  return values;
}

void ExpectKeyValues(const KeyValues& got, const KeyValues& want, const std::string& context) {
  // The sizes must agree before the loop indexes both lists by want's length. ASSERT_EQ leaves
  // only this helper, so the calling test carries on, and a scenario loop still reaches its later
  // samples.
  ASSERT_EQ(got.size(), want.size()) << context;
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first) << context << " #" << i;
    // Rates are quotients of doubles, so a few units in the last place are tolerated here; keys
    // must match exactly and in order.
    EXPECT_DOUBLE_EQ(got[i].second, want[i].second) << context << " " << want[i].first;
  }
}

// eth0's rates followed by totals equal to them: what a sample of one interface gives.
KeyValues Eth0WithTotals(double sent, double recv) {
  return {{"net.if.eth0.bytes_sent_rate", sent},
          {"net.if.eth0.bytes_recv_rate", recv},
          {"net.bytes_sent_rate", sent},
          {"net.bytes_recv_rate", recv}};
}

// Every reading finite, with a value, no text, and the one timestamp of its call.
void ExpectWellFormed(const std::vector<MetricReading>& readings, const std::string& ts) {
  // An empty list passes, so a caller that needs readings has to check their number or keys as
  // well. The value is asserted first because the next check dereferences it.
  for (const auto& reading : readings) {
    ASSERT_TRUE(reading.Value.has_value()) << reading.Key;
    EXPECT_TRUE(std::isfinite(*reading.Value)) << reading.Key;
    EXPECT_TRUE(reading.ValueText.empty()) << reading.Key;
    EXPECT_EQ(reading.TS, ts) << reading.Key;
  }
}

// The system keys are kept in two halves, split where the network readings belong, so that tests
// can build the full expected order by inserting the network keys between them.
const std::vector<std::string> kSystemKeysBeforeNetwork = {
    "cpu.usage_percent", "cpu.cores",          "cpu.load1",       "cpu.load5",
    "cpu.load15",        "mem.usage_percent",  "mem.used_bytes",  "mem.total_bytes",
    "mem.swap_percent",  "disk.usage_percent", "disk.used_bytes", "disk.total_bytes"};
const std::vector<std::string> kSystemKeysAfterNetwork = {"system.uptime_seconds", "host.boot_time",
                                                          "system.processes"};

std::vector<std::string> SystemKeys() {
  std::vector<std::string> keys = kSystemKeysBeforeNetwork;
  keys.insert(keys.end(), kSystemKeysAfterNetwork.begin(), kSystemKeysAfterNetwork.end());
  return keys;
}

// The collector holds references to the reader and the clock, so it is declared after them:
// members are built in this order and destroyed in reverse. GoogleTest builds a new fixture for
// each test, so no sampling state passes from one test to another.
class CollectorTest : public testing::Test {
 protected:
  FakeSystemReader reader;
  FakeClock clock;
  Collector collector{reader, clock};
};

// --- the pure rate helpers ----------------------------------------------------------------

TEST(CounterDelta, IsTheGrowthOrZeroWhenTheCounterWentBack) {
  EXPECT_EQ(counterDelta(1500, 1000), 500.0);
  EXPECT_EQ(counterDelta(1000, 1000), 0.0);
  EXPECT_EQ(counterDelta(999, 1000), 0.0);  // reset: not 2^64 - 1
  // A true wrap from the maximum to 0 would be a growth of 1, but it cannot be told from a reset,
  // so it counts as 0 too.
  EXPECT_EQ(counterDelta(0, kMax64), 0.0);
  // Neither side is exact: 2^64 - 1 has no double of its own, and both the literal and the
  // converted count round to 2^64.
  EXPECT_EQ(counterDelta(kMax64, 0), 18446744073709551615.0);
}

TEST(ClampNetRate, PassesRealRatesAndZeroesImpossibleOnes) {
  // The case built with nextafter is the very next double above the limit, so together with the
  // limit itself it pins the comparison as "greater than" and not "greater or equal".
  const struct {
    double rate;
    double want;
  } cases[] = {
      {0, 0},
      {123.5, 123.5},
      {1.25e10, 1.25e10},  // exactly 100 Gbit/s passes
      {std::nextafter(1.25e10, kInf), 0},
      {2e10, 0},
      {-1, 0},
      {-kInf, 0},
      {kInf, 0},
      {kNaN, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(clampNetRate(c.rate), c.want) << c.rate;
}

// --- system metrics -----------------------------------------------------------------------

TEST_F(CollectorTest, AllFiguresGiveFifteenReadingsInTheFixedOrderUnderOneTimestamp) {
  // The expected numbers are the fake reader's defaults, which give no network readings. They fit
  // together: the boot time 1,699,913,600 is the fake wall time 1,700,000,000 less the uptime of
  // 86,400 s.
  const auto readings = collector.CollectMetrics();
  ExpectWellFormed(readings, kFakeNowText);
  ExpectKeyValues(Values(readings),
                  {{"cpu.usage_percent", 12.5},
                   {"cpu.cores", 8},
                   {"cpu.load1", 0.5},
                   {"cpu.load5", 0.75},
                   {"cpu.load15", 1.25},
                   {"mem.usage_percent", 25},
                   {"mem.used_bytes", 4e9},
                   {"mem.total_bytes", 16e9},
                   {"mem.swap_percent", 25},
                   {"disk.usage_percent", 21.05},
                   {"disk.used_bytes", 1e11},
                   {"disk.total_bytes", 5e11},
                   {"system.uptime_seconds", 86400},
                   {"host.boot_time", 1'699'913'600},
                   {"system.processes", 321}},
                  "all figures");
  // The reader records what it was asked, which shows that one collection reads only the system
  // volume and takes the CPU and network samples once. A second CPU or counter read within a
  // collection would fail here.
  EXPECT_EQ(reader.disk_paths, std::vector<std::string>{platform::kSystemVolume});
  EXPECT_EQ(reader.cpu_percent_calls, 1);
  EXPECT_EQ(reader.net_counters_calls, 1);
}

TEST_F(CollectorTest, NetworkReadingsSitBetweenDiskAndUptimeWithTheSameTimestamp) {
  // The loopback entry stands between two real interfaces, so the expected keys also show that
  // skipping it does not end the loop before wlan0.
  reader.net_counters = {{"eth0", 1000, 2000}, {"lo", 5, 5}, {"wlan0", 10, 20}};
  const auto first = collector.CollectMetrics();
  std::vector<std::string> want = kSystemKeysBeforeNetwork;
  want.insert(want.end(), {"net.if.eth0.bytes_sent_rate", "net.if.eth0.bytes_recv_rate",
                           "net.if.wlan0.bytes_sent_rate", "net.if.wlan0.bytes_recv_rate"});
  want.insert(want.end(), kSystemKeysAfterNetwork.begin(), kSystemKeysAfterNetwork.end());
  EXPECT_EQ(Keys(first), want);
  ExpectWellFormed(first, kFakeNowText);

  clock.Advance(seconds(61));
  const auto second = collector.CollectMetrics();
  // The totals belong after the 12 leading system keys and the 4 interface keys, so they go in at
  // index 16, just before the uptime. The first list has none, since there was no earlier sum to
  // compare with.
  want.insert(want.begin() + kSystemKeysBeforeNetwork.size() + 4,
              {"net.bytes_sent_rate", "net.bytes_recv_rate"});
  EXPECT_EQ(Keys(second), want);
  ExpectWellFormed(second, "2023-11-14T22:14:21Z");
}

TEST_F(CollectorTest, TwoCallsInOneSecondCarryEqualTimestamps) {
  const auto first = collector.CollectMetrics();
  // The fake clock starts on a whole second and the text carries no fractions, so 999 ms later it
  // still reads :20; the extra millisecond below completes the second and gives :21.
  clock.Advance(std::chrono::milliseconds(999));
  const auto second = collector.CollectMetrics();
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(first.front().TS, second.front().TS);
  clock.Advance(std::chrono::milliseconds(1));
  EXPECT_EQ(collector.CollectMetrics().front().TS, "2023-11-14T22:13:21Z");
}

// Each case breaks one figure and names the keys that must vanish with it; all other keys must
// remain, in order. The lambdas capture nothing, which is what lets them convert to the plain
// function pointer in the table.
TEST(CollectorFailures, AFailingFigureLeavesOutOnlyItsOwnReadings) {
  const struct {
    const char* name;
    void (*fail)(FakeSystemReader&);
    std::vector<std::string> gone;
  } cases[] = {
      {"cpu time", [](FakeSystemReader& r) { r.cpu_percent_fails = true; }, {"cpu.usage_percent"}},
      {"cpu count", [](FakeSystemReader& r) { r.cpu_count_fails = true; }, {"cpu.cores"}},
      {"load",
       [](FakeSystemReader& r) { r.load_fails = true; },
       {"cpu.load1", "cpu.load5", "cpu.load15"}},
      {"memory",
       [](FakeSystemReader& r) { r.memory_fails = true; },
       {"mem.usage_percent", "mem.used_bytes", "mem.total_bytes"}},
      {"swap", [](FakeSystemReader& r) { r.swap_fails = true; }, {"mem.swap_percent"}},
      {"disk",
       [](FakeSystemReader& r) { r.disk_fails = true; },
       {"disk.usage_percent", "disk.used_bytes", "disk.total_bytes"}},
      {"net counters",
       [](FakeSystemReader& r) { r.net_counters_fail = true; },
       {"net.if.eth0.bytes_sent_rate", "net.if.eth0.bytes_recv_rate"}},
      {"host times",
       [](FakeSystemReader& r) { r.host_times_fail = true; },
       {"system.uptime_seconds", "host.boot_time"}},
      {"process count",
       [](FakeSystemReader& r) { r.process_count_fails = true; },
       {"system.processes"}},
      // A non-finite figure would make the push body unwritable: its group goes as a whole.
      {"cpu time NaN", [](FakeSystemReader& r) { r.cpu_percent = kNaN; }, {"cpu.usage_percent"}},
      {"load15 infinite",
       [](FakeSystemReader& r) { r.load.load15 = kInf; },
       {"cpu.load1", "cpu.load5", "cpu.load15"}},
      {"memory percent NaN",
       [](FakeSystemReader& r) { r.memory.used_percent = kNaN; },
       {"mem.usage_percent", "mem.used_bytes", "mem.total_bytes"}},
      {"swap percent infinite",
       [](FakeSystemReader& r) { r.swap.used_percent = kInf; },
       {"mem.swap_percent"}},
      {"disk percent NaN",
       [](FakeSystemReader& r) { r.disk.used_percent = -kNaN; },
       {"disk.usage_percent", "disk.used_bytes", "disk.total_bytes"}},
  };
  for (const auto& c : cases) {
    // New objects for each case keep one failure from carrying over to the next, and make each
    // collection a first sample, which is why no totals are expected.
    FakeSystemReader reader;
    reader.net_counters = {{"eth0", 1, 2}};
    FakeClock clock;
    Collector collector(reader, clock);
    // The fault is set after the collector was built. That works because the collector keeps a
    // reference to the reader and asks it only when collecting.
    c.fail(reader);

    std::vector<std::string> want = kSystemKeysBeforeNetwork;
    want.insert(want.end(), {"net.if.eth0.bytes_sent_rate", "net.if.eth0.bytes_recv_rate"});
    want.insert(want.end(), kSystemKeysAfterNetwork.begin(), kSystemKeysAfterNetwork.end());
    // erase_if keeps the order of what remains, so the comparison below still checks the order of
    // the readings and not just which ones are there.
    std::erase_if(want, [&](const std::string& key) {
      return std::find(c.gone.begin(), c.gone.end(), key) != c.gone.end();
    });

    const auto readings = collector.CollectMetrics();
    EXPECT_EQ(Keys(readings), want) << c.name;
    ExpectWellFormed(readings, kFakeNowText);
    // Every figure is still asked for: one failure stops nothing after it.
    EXPECT_EQ(reader.process_count_calls, 1) << c.name;
    EXPECT_EQ(reader.host_times_calls, 1) << c.name;
  }
}

// With no reading emitted, Finish() cuts the list to length 0, so a collection without any figure
// is an empty list and not an error.
TEST_F(CollectorTest, EveryFigureFailingGivesAnEmptyList) {
  reader.cpu_percent_fails = reader.cpu_count_fails = reader.load_fails = true;
  reader.memory_fails = reader.swap_fails = reader.disk_fails = true;
  reader.net_counters_fail = reader.host_times_fail = reader.process_count_fails = true;
  EXPECT_TRUE(collector.CollectMetrics().empty());
}

TEST_F(CollectorTest, ByteCountsBeyondTwoToThe53AreSentAsTheNearestDouble) {
  // Between 2^53 and 2^54 doubles are 2 apart, so an odd count lies halfway between two of them
  // and goes to the one with the even last bit: 9007199254740993 drops to ...992, while
  // 9007199254740995 rises to ...996.
  reader.memory.total_bytes = (1ull << 53) + 1;  // ties to the even 2^53
  reader.memory.used_bytes = (1ull << 53) + 3;   // ties to the even 2^53 + 4
  reader.disk.total_bytes = kMax64;
  const auto values = Values(collector.CollectMetrics());
  // A key that is not in the list gives NaN, so a missing reading fails the exact comparisons
  // below.
  const auto value_of = [&](const std::string& key) {
    for (const auto& [k, v] : values) {
      if (k == key) return v;
    }
    return kNaN;
  };
  EXPECT_EQ(value_of("mem.total_bytes"), 9007199254740992.0);
  EXPECT_EQ(value_of("mem.used_bytes"), 9007199254740996.0);
  EXPECT_EQ(value_of("disk.total_bytes"), 18446744073709551616.0);
}

// --- network throughput -------------------------------------------------------------------

struct Sample {
  std::chrono::nanoseconds advance;  // moved on both clocks before the sample
  std::vector<NetCounter> counters;
  bool fails = false;
  KeyValues want;  // the sample's readings, in order
};

// The samples run in order on one collector, so each one is measured against the state left by
// those before it.
struct Scenario {
  const char* name;
  std::vector<Sample> samples;
};

// In the case of the interface listed again, wlan0 stands at 100 sent bytes, is missing one second
// later, and is back at 300 after two more. Its rate is (300 - 100) / 2 = 100, although three
// seconds have passed since its own last sample, because there is one sample time for all
// interfaces. The total goes from 10 to 330 and gives 320 / 2 = 160.
TEST(CollectNetworkMetricsReadings, RatesFollowTheCountersBetweenSamples) {
  // An empty list means two things: for the first sample of a scenario it skips the value check,
  // for a later one it demands that no reading came out.
  const auto nothing = KeyValues{};
  // In the wrapping case the sent sum starts as (2^64 - 10) + 20, which wraps to 10, and then
  // becomes (2^64 - 5) + 25, which wraps to 20. The difference is 10, the true growth of 5 on each
  // interface. With a new interface, eth0 at 200 plus wlan0 at 5000 against the earlier sum of 100
  // gives a total of 5100, while wlan0 itself reports 0.
  const Scenario scenarios[] = {
      {"the first sample gives zero rates and no totals",
       {{seconds(0),
         {{"eth0", 1000, 2000}, {"wlan0", 5, 6}},
         false,
         {{"net.if.eth0.bytes_sent_rate", 0},
          {"net.if.eth0.bytes_recv_rate", 0},
          {"net.if.wlan0.bytes_sent_rate", 0},
          {"net.if.wlan0.bytes_recv_rate", 0}}}}},
      {"exact rates over 10 s",
       {{seconds(0), {{"eth0", 1000, 5000}}, false, {}},
        {seconds(10), {{"eth0", 1'001'000, 55'000}}, false, Eth0WithTotals(100'000, 5000)}}},
      {"fractions of a second count",
       {{seconds(0), {{"eth0", 0, 0}}, false, {}},
        {std::chrono::milliseconds(2500), {{"eth0", 1000, 10}}, false, Eth0WithTotals(400, 4)}}},
      {"a counter that went back gives 0 once, then normal rates",
       {{seconds(0), {{"eth0", 1000, 1000}}, false, {}},
        {seconds(1), {{"eth0", 500, 2000}}, false, Eth0WithTotals(0, 1000)},
        {seconds(1), {{"eth0", 1500, 3000}}, false, Eth0WithTotals(1000, 1000)}}},
      {"rates above 100 Gbit/s are impossible, exactly 100 Gbit/s is not",
       {{seconds(0), {{"eth0", 0, 0}}, false, {}},
        {seconds(1),
         {{"eth0", 20'000'000'000, 12'500'000'000}},
         false,
         Eth0WithTotals(0, 1.25e10)}}},
      {"an elapsed time of zero divides by 1",
       {{seconds(0), {{"eth0", 0, 0}}, false, {}},
        {seconds(0), {{"eth0", 500, 700}}, false, Eth0WithTotals(500, 700)}}},
      {"a clock that went back divides by 1",
       {{seconds(0), {{"eth0", 0, 0}}, false, {}},
        {seconds(-3), {{"eth0", 500, 700}}, false, Eth0WithTotals(500, 700)}}},
      {"a failed listing leaves the state alone, so the next rates span the whole gap",
       {{seconds(0), {{"eth0", 0, 0}}, false, {}},
        {seconds(5), {{"eth0", 999'999, 999'999}}, true, nothing},
        {seconds(5), {{"eth0", 1000, 2000}}, false, Eth0WithTotals(100, 200)}}},
      {"an empty listing is no sample either",
       {{seconds(0), {{"eth0", 0, 0}}, false, {}},
        {seconds(5), {}, false, nothing},
        {seconds(5), {{"eth0", 1000, 2000}}, false, Eth0WithTotals(100, 200)}}},
      {"a new interface gets zero rates but its whole counter enters the totals",
       {{seconds(0), {{"eth0", 100, 100}}, false, {}},
        {seconds(1),
         {{"eth0", 200, 200}, {"wlan0", 5000, 7000}},
         false,
         {{"net.if.eth0.bytes_sent_rate", 100},
          {"net.if.eth0.bytes_recv_rate", 100},
          {"net.if.wlan0.bytes_sent_rate", 0},
          {"net.if.wlan0.bytes_recv_rate", 0},
          {"net.bytes_sent_rate", 5100},
          {"net.bytes_recv_rate", 7100}}}}},
      {"a vanished interface lowers the sums, and a smaller sum gives a total of 0",
       {{seconds(0), {{"eth0", 1000, 1000}, {"wlan0", 1000, 1000}}, false, {}},
        {seconds(1),
         {{"eth0", 1100, 1100}},
         false,
         {{"net.if.eth0.bytes_sent_rate", 100},
          {"net.if.eth0.bytes_recv_rate", 100},
          {"net.bytes_sent_rate", 0},
          {"net.bytes_recv_rate", 0}}}}},
      {"an interface listed again is compared with its last counters over the last interval",
       {{seconds(0), {{"eth0", 0, 0}, {"wlan0", 100, 100}}, false, {}},
        {seconds(1),
         {{"eth0", 10, 10}},
         false,
         {{"net.if.eth0.bytes_sent_rate", 10},
          {"net.if.eth0.bytes_recv_rate", 10},
          {"net.bytes_sent_rate", 0},
          {"net.bytes_recv_rate", 0}}},
        {seconds(2),
         {{"eth0", 30, 30}, {"wlan0", 300, 500}},
         false,
         {{"net.if.eth0.bytes_sent_rate", 10},
          {"net.if.eth0.bytes_recv_rate", 10},
          {"net.if.wlan0.bytes_sent_rate", 100},
          {"net.if.wlan0.bytes_recv_rate", 200},
          {"net.bytes_sent_rate", 160},
          {"net.bytes_recv_rate", 260}}}}},
      {"names that sanitise alike give two readings under one key and keep their own state",
       {{seconds(0), {{"Wi-Fi", 0, 0}, {"wi fi", 1000, 1000}}, false, {}},
        {seconds(1),
         {{"Wi-Fi", 100, 10}, {"wi fi", 1300, 1030}},
         false,
         {{"net.if.wi_fi.bytes_sent_rate", 100},
          {"net.if.wi_fi.bytes_recv_rate", 10},
          {"net.if.wi_fi.bytes_sent_rate", 300},
          {"net.if.wi_fi.bytes_recv_rate", 30},
          {"net.bytes_sent_rate", 400},
          {"net.bytes_recv_rate", 40}}}}},
      {"virtual and loopback interfaces give no readings and stay out of the totals",
       {{seconds(0),
         {{"lo", 0, 0}, {"docker0", 0, 0}, {"eth0", 0, 0}, {"veth1a2b", 0, 0}},
         false,
         {{"net.if.eth0.bytes_sent_rate", 0}, {"net.if.eth0.bytes_recv_rate", 0}}},
        {seconds(1),
         {{"lo", 9'000'000, 9'000'000},
          {"docker0", 8'000'000, 8'000'000},
          {"eth0", 50, 60},
          {"veth1a2b", 7'000'000, 7'000'000}},
         false,
         Eth0WithTotals(50, 60)}}},
      {"the sums wrap modulo 2^64 like the counters",
       {{seconds(0), {{"eth0", kMax64 - 9, kMax64 - 9}, {"eth1", 20, 20}}, false, {}},
        {seconds(1),
         {{"eth0", kMax64 - 4, kMax64 - 4}, {"eth1", 25, 25}},
         false,
         {{"net.if.eth0.bytes_sent_rate", 5},
          {"net.if.eth0.bytes_recv_rate", 5},
          {"net.if.eth1.bytes_sent_rate", 5},
          {"net.if.eth1.bytes_recv_rate", 5},
          {"net.bytes_sent_rate", 10},
          {"net.bytes_recv_rate", 10}}}}},
  };

  for (const auto& scenario : scenarios) {
    FakeSystemReader reader;
    FakeClock clock;
    Collector collector(reader, clock);
    for (std::size_t i = 0; i < scenario.samples.size(); ++i) {
      const Sample& sample = scenario.samples[i];
      // The clock moves before the sample is taken, so an advance is the time since the previous
      // sample. It may be zero or negative, which makes the collector fall back to a divisor of 1.
      clock.Advance(sample.advance);
      reader.net_counters = sample.counters;
      reader.net_counters_fail = sample.fails;
      const auto readings = collector.CollectNetworkMetricsReadings();
      const std::string context = std::string(scenario.name) + ", sample " + std::to_string(i);
      // The expected text comes from the fake clock's current wall time, so it also follows
      // samples that move the clock by fractions of a second or backwards.
      ExpectWellFormed(readings, UtcTimestamp(clock.wall));
      // The first sample of a scenario only primes the state unless it says what it gives.
      if (i == 0 && sample.want.empty()) continue;
      ExpectKeyValues(Values(readings), sample.want, context);
    }
  }
}

// If each kind of push kept its own state, the last collection would measure from the first one
// and give 1500 / 10 = 150 both ways. With shared state it measures from the network push: (1500 -
// 500) / 5 = 200 sent and (1500 - 1000) / 5 = 100 received.
TEST_F(CollectorTest, MetricsAndNetworkPushesShareOneSamplingStateAndBothCarryTotals) {
  reader.net_counters = {{"eth0", 0, 0}};
  collector.CollectMetrics();

  clock.Advance(seconds(5));
  reader.net_counters = {{"eth0", 500, 1000}};
  ExpectKeyValues(Values(collector.CollectNetworkMetricsReadings()), Eth0WithTotals(100, 200),
                  "network push 5 s after the metrics");

  clock.Advance(seconds(5));
  reader.net_counters = {{"eth0", 1500, 1500}};
  KeyValues network;
  for (const auto& [key, value] : Values(collector.CollectMetrics())) {
    // The prefix matches the interface rates as well as the totals, and their order is kept, so
    // the result can be compared with what a network push alone would give.
    if (key.starts_with("net.")) network.emplace_back(key, value);
  }
  ExpectKeyValues(network, Eth0WithTotals(200, 100), "metrics 5 s after the network push");
}

// Sampling state shared between instances would make the second collector's first sample return
// four readings with rates of 1000; it must return two zero rates and no totals. The clock stands
// still throughout, which does not matter as a zero interval divides by 1.
TEST(CollectorState, EachCollectorStartsAfresh) {
  FakeSystemReader reader;
  reader.net_counters = {{"eth0", 0, 0}};
  FakeClock clock;
  Collector first(reader, clock);
  EXPECT_EQ(first.CollectNetworkMetricsReadings().size(), 2u);
  EXPECT_EQ(first.CollectNetworkMetricsReadings().size(), 4u);  // totals from now on

  reader.net_counters = {{"eth0", 1000, 1000}};
  Collector second(reader, clock);
  ExpectKeyValues(Values(second.CollectNetworkMetricsReadings()),
                  {{"net.if.eth0.bytes_sent_rate", 0}, {"net.if.eth0.bytes_recv_rate", 0}},
                  "a second collector's first sample");
}

// --- the real reader ------------------------------------------------------------------------

TEST(CollectorOnThisMachine, TwoCollectionsInARowGiveEverySystemFigureAndTheTotals) {
  // The reader and the clock are declared before the collector and so outlive it, as its
  // references require.
  const auto reader = platform::MakeSystemReader();
  const SystemClock clock;
  // Windows keeps no load averages: there the three readings are left out.
  std::vector<std::string> expected_keys = SystemKeys();
  if (!reader->LoadAverages().ok()) {
    std::erase_if(expected_keys,
                  [](const std::string& key) { return key.starts_with("cpu.load"); });
  }
  Collector collector(*reader, clock);
  const auto first = collector.CollectMetrics();
  // No pause is needed between the two: the divisor is above 0 however little time has passed, so
  // the rates stay finite and the form check holds for both lists.
  const auto second = collector.CollectMetrics();
  for (const auto* readings : {&first, &second}) {
    ASSERT_FALSE(readings->empty());
    // The clock is real, so the two lists may fall into different seconds; each is held to the
    // timestamp of its own first reading. The assertion above has to come first, as front() needs
    // a reading to return.
    ExpectWellFormed(*readings, readings->front().TS);
    std::vector<std::string> system_keys;
    for (const auto& key : Keys(*readings)) {
      // Which interfaces exist depends on the machine, so the network keys are taken out before
      // the exact comparison.
      if (!key.starts_with("net.")) system_keys.push_back(key);
    }
    EXPECT_EQ(system_keys, expected_keys);
  }
  // The loopback interface is always listed, so the second sample has totals to give.
  const auto keys = Keys(second);
  EXPECT_NE(std::find(keys.begin(), keys.end(), "net.bytes_sent_rate"), keys.end());
  EXPECT_NE(std::find(keys.begin(), keys.end(), "net.bytes_recv_rate"), keys.end());
}

// A reading list kept from push to push is rewritten to what a fresh list gets, as readings
// come and go: two collectors over one reader and clock, one writing over its kept lists.
TEST(CollectorKeptLists, AreRewrittenToWhatFreshListsGet) {
  // Each collector has its own sampling state, but both are called in the same order at the same
  // fake times and see the same counters. Their rates must therefore agree, and a difference can
  // only come from writing over a used list.
  FakeSystemReader reader;
  FakeClock clock;
  Collector kept_collector(reader, clock);
  Collector fresh_collector(reader, clock);
  std::vector<messages::MetricReading> kept_metrics;
  std::vector<messages::MetricReading> kept_network;
  // All four fields are compared, since a slot may have held another reading last time and a field
  // left unwritten would show its old content.
  auto same = [](const std::vector<messages::MetricReading>& got,
                 const std::vector<messages::MetricReading>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].Key, want[i].Key);
      EXPECT_EQ(got[i].Value, want[i].Value);
      EXPECT_EQ(got[i].ValueText, want[i].ValueText);
      EXPECT_EQ(got[i].TS, want[i].TS);
    }
  };
  // The steps make the lists both grow and shrink. The metrics list goes from 17 readings to 21,
  // then to 18 without memory, which shifts every later reading three slots forward, so slots
  // receive keys of other lengths. The last step leaves 15 metrics and empties the network list,
  // so leftovers past the end would show up as a wrong size.
  const struct {
    const char* change;
    std::vector<platform::NetCounter> counters;
    bool memory_fails;
  } steps[] = {
      {"one interface", {{"eth0", 1000, 2000}}, false},
      {"a second interface with a long name",
       {{"eth0", 5000, 7000}, {"enx00e04c680001", 10, 20}},
       false},
      {"memory fails", {{"eth0", 9000, 9000}, {"enx00e04c680001", 30, 40}}, true},
      {"an interface goes", {{"enx00e04c680001", 50, 60}}, false},
      {"no counters", {}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    clock.Advance(std::chrono::milliseconds(2500));
    reader.net_counters = step.counters;
    reader.memory_fails = step.memory_fails;
    kept_collector.CollectMetrics(kept_metrics);
    // The fake clock does not move between the kept and the fresh collection, so even the
    // timestamps must be equal.
    same(kept_metrics, fresh_collector.CollectMetrics());
    // Moving on by another second gives the network push an interval of its own, 1 s after the
    // metrics, while the next metrics follow 2.5 s after that.
    clock.Advance(std::chrono::seconds(1));
    kept_collector.CollectNetworkMetricsReadings(kept_network);
    same(kept_network, fresh_collector.CollectNetworkMetricsReadings());
  }
}

}  // namespace
}  // namespace orvo::collector
