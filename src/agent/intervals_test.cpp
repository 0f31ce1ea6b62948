#include "agent/intervals.h"

#include <limits>

#include <gtest/gtest.h>

namespace orvo::agent {
namespace {

TEST(SetIntervals, CorrectsEveryStoredValue) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  const struct {
    std::int64_t m, n, h;
    Intervals want;
  } cases[] = {
      {60, 60, 0, {60, 60, 0}},
      {5, 5, 0, {15, 5, 0}},        // metrics raised to 15
      {15, 0, 0, {15, 1, 0}},       // network not set becomes 1
      {15, -4, 0, {15, 1, 0}},
      {30, 45, 0, {30, 30, 0}},     // network capped by metrics
      {10, 12, 0, {15, 12, 0}},     // the cap uses the corrected metrics value
      {20, 30, 0, {20, 20, 0}},
      {60, 10, -1, {60, 10, 0}},    // negative heartbeat switches it off
      {60, 10, 1, {60, 10, 2}},     // 1 becomes 2
      {60, 10, 2, {60, 10, 2}},
      {60, 10, 300, {60, 10, 300}},
      {60, 10, 301, {60, 10, 300}},
      {60, 10, 100000, {60, 10, 300}},
      {kMax, kMax, kMax, {kMax, kMax, 300}},
      {kMin, kMin, kMin, {15, 1, 0}},
  };
  for (const auto& c : cases) {
    IntervalState state;
    state.setIntervals(c.m, c.n, c.h);
    const Intervals got = state.Current();
    EXPECT_EQ(got.metrics, c.want.metrics) << c.m << " " << c.n << " " << c.h;
    EXPECT_EQ(got.network, c.want.network) << c.m << " " << c.n << " " << c.h;
    EXPECT_EQ(got.heartbeat, c.want.heartbeat) << c.m << " " << c.n << " " << c.h;
  }
}

}  // namespace
}  // namespace orvo::agent
