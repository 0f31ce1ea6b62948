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
      {5, 5, 0, {15, 5, 0}},   // metrics raised to 15
      {15, 0, 0, {15, 1, 0}},  // network not set becomes 1
      {15, -4, 0, {15, 1, 0}},
      {30, 45, 0, {30, 30, 0}},  // network capped by metrics
      {10, 12, 0, {15, 12, 0}},  // the cap uses the corrected metrics value
      {20, 30, 0, {20, 20, 0}},
      {60, 10, -1, {60, 10, 0}},  // negative heartbeat switches it off
      {60, 10, 1, {60, 10, 2}},   // 1 becomes 2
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

TEST(ApplyIntervalDirectives, TakesNumbersOnlyAndCorrectsThem) {
  const struct {
    const char* name;
    Intervals before;
    const char* answer;
    Intervals want;
  } cases[] = {
      {"no interval keys re-store the current values",
       {60, 30, 10},
       R"({"other":1})",
       {60, 30, 10}},
      {"poll below 15 is ignored", {60, 30, 0}, R"({"poll_interval_sec":10})", {60, 30, 0}},
      {"poll truncated", {60, 30, 0}, R"({"poll_interval_sec":30.7})", {30, 30, 0}},
      {"poll as a string is ignored", {60, 30, 0}, R"({"poll_interval_sec":"30"})", {60, 30, 0}},
      {"lower poll pulls network down", {60, 30, 0}, R"({"poll_interval_sec":20})", {20, 20, 0}},
      {"network 0 ignored", {60, 30, 0}, R"({"network_poll_interval_sec":0})", {60, 30, 0}},
      {"network 0.5 ignored", {60, 30, 0}, R"({"network_poll_interval_sec":0.5})", {60, 30, 0}},
      {"network 1.9 stores 1", {60, 30, 0}, R"({"network_poll_interval_sec":1.9})", {60, 1, 0}},
      {"network above metrics capped",
       {60, 30, 0},
       R"({"network_poll_interval_sec":100})",
       {60, 60, 0}},
      {"heartbeat 0 switches off", {60, 30, 30}, R"({"heartbeat_interval_sec":0})", {60, 30, 0}},
      {"heartbeat -1 switches off", {60, 30, 30}, R"({"heartbeat_interval_sec":-1})", {60, 30, 0}},
      {"heartbeat 0.9 switches off",
       {60, 30, 30},
       R"({"heartbeat_interval_sec":0.9})",
       {60, 30, 0}},
      {"heartbeat 1 stores 2", {60, 30, 0}, R"({"heartbeat_interval_sec":1})", {60, 30, 2}},
      {"heartbeat 301 stores 300", {60, 30, 0}, R"({"heartbeat_interval_sec":301})", {60, 30, 300}},
      {"heartbeat true is ignored", {60, 30, 5}, R"({"heartbeat_interval_sec":true})", {60, 30, 5}},
      {"huge numbers saturate and keep the invariants",
       {60, 30, 0},
       R"({"poll_interval_sec":1e300,"network_poll_interval_sec":1e300,"heartbeat_interval_sec":-1e300})",
       {9223372036854775807, 9223372036854775807, 0}},
  };
  for (const auto& c : cases) {
    IntervalState state;
    state.setIntervals(c.before.metrics, c.before.network, c.before.heartbeat);
    const auto answer = nlohmann::json::parse(c.answer);
    state.applyIntervalDirectives(&answer);
    const Intervals got = state.Current();
    EXPECT_EQ(got.metrics, c.want.metrics) << c.name;
    EXPECT_EQ(got.network, c.want.network) << c.name;
    EXPECT_EQ(got.heartbeat, c.want.heartbeat) << c.name;
  }
}

TEST(ApplyIntervalDirectives, NoAnswerChangesNothing) {
  IntervalState state;
  state.setIntervals(60, 30, 10);
  state.applyIntervalDirectives(nullptr);
  EXPECT_EQ(state.Current().metrics, 60);
  EXPECT_EQ(state.Current().network, 30);
  EXPECT_EQ(state.Current().heartbeat, 10);
}

}  // namespace
}  // namespace orvo::agent
