#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/stop.h"
#include "probes/probes.h"
#include "testing/fake_clock.h"
#include "testing/fake_process_runner.h"

namespace orvo::probes {
namespace {

using std::chrono::seconds;
using testing::ElementsAre;
using testing::IsEmpty;

// 2026-12-14T10:00:00Z.
constexpr WallTime kTenOClock{seconds(1'797'242'400)};

Definition Probe(std::int64_t id, std::string name, std::string type = "icmp",
                 std::int64_t interval = 60) {
  Definition definition;
  definition.ID = id;
  definition.Name = std::move(name);
  definition.ProbeType = std::move(type);
  definition.IntervalSec = interval;
  return definition;
}

ProbeOutcome Outcome(bool up, std::string error, double latency_ms,
                     std::optional<int> status = std::nullopt, Extracts extracts = {}) {
  ProbeOutcome outcome;
  outcome.up = up;
  outcome.error = std::move(error);
  outcome.latencyMs = latency_ms;
  outcome.httpStatus = status;
  outcome.extracts = std::move(extracts);
  return outcome;
}

struct Call {
  std::int64_t id;
  WallTime at;
  bool stop_cancelled;
};

// A runner whose probes are scripted outcomes; every run is recorded. Each run moves the clock
// on by `run_duration`, as a real probe takes time.
class RunnerTest : public testing::Test {
 protected:
  RunnerTest()
      : runner_(clock_, [this](const platform::StopToken& stop, const Definition& definition) {
          calls_.push_back({definition.ID, clock_.Now(), stop.Cancelled()});
          clock_.Advance(run_duration_);
          const auto scripted = outcomes_.find(definition.ID);
          return scripted == outcomes_.end() ? Outcome(true, "", 1.5) : scripted->second;
        }) {
    clock_.wall = kTenOClock;
  }

  std::vector<std::int64_t> CollectIds() {
    calls_.clear();
    const Collection collection = runner_.Collect(stop_.Token());
    std::vector<std::int64_t> ids;
    for (const Call& call : calls_) ids.push_back(call.id);
    return ids;
  }

  testkit::FakeClock clock_;
  platform::StopSource stop_;
  std::map<std::int64_t, ProbeOutcome> outcomes_;
  std::vector<Call> calls_;
  std::chrono::seconds run_duration_{0};
  Runner runner_;
};

std::vector<std::string> Keys(const Collection& collection) {
  std::vector<std::string> keys;
  for (const auto& reading : collection.readings) keys.push_back(reading.Key);
  return keys;
}

TEST_F(RunnerTest, IntervalIsALowerBoundOnTheWallClockWithEqualCountingAsDue) {
  runner_.Sync({Probe(1, "gateway", "icmp", 60)});
  EXPECT_THAT(CollectIds(), ElementsAre(1));  // never ran: due at once

  clock_.wall = kTenOClock + seconds(59);
  EXPECT_THAT(CollectIds(), IsEmpty());
  clock_.wall = kTenOClock + seconds(60);
  EXPECT_THAT(CollectIds(), ElementsAre(1));
}

TEST_F(RunnerTest, ClockSetBackHoldsProbeUntilLastRunPlusIntervalHasPassedAgain) {
  runner_.Sync({Probe(1, "gateway", "icmp", 60)});
  EXPECT_THAT(CollectIds(), ElementsAre(1));

  clock_.wall = kTenOClock - seconds(3600);
  EXPECT_THAT(CollectIds(), IsEmpty());
  clock_.wall = kTenOClock + seconds(30);
  EXPECT_THAT(CollectIds(), IsEmpty());
  clock_.wall = kTenOClock + seconds(60);
  EXPECT_THAT(CollectIds(), ElementsAre(1));
}

TEST_F(RunnerTest, HugeIntervalDoesNotOverflowTheDueCheck) {
  runner_.Sync({Probe(1, "rare", "icmp", INT64_MAX)});
  EXPECT_THAT(CollectIds(), ElementsAre(1));
  clock_.wall += std::chrono::hours(24 * 365 * 100);
  EXPECT_THAT(CollectIds(), IsEmpty());
}

TEST_F(RunnerTest, RunPendingRunsOnceUnlessTheServerSendsItAgain) {
  runner_.Sync({Probe(1, "gateway", "icmp", 60)});
  EXPECT_THAT(CollectIds(), ElementsAre(1));

  Definition pending = Probe(1, "gateway", "icmp", 60);
  pending.RunPending = true;
  runner_.Sync({pending});
  clock_.wall += seconds(1);
  EXPECT_THAT(CollectIds(), ElementsAre(1));
  EXPECT_FALSE(runner_.definitions().at(1).RunPending);
  clock_.wall += seconds(1);
  EXPECT_THAT(CollectIds(), IsEmpty());  // the flag was cleared by the run

  runner_.Sync({pending});  // a server that keeps sending the flag gets a run every time
  clock_.wall += seconds(1);
  EXPECT_THAT(CollectIds(), ElementsAre(1));
}

TEST_F(RunnerTest, SyncKeepsLastRunByIdAndTakesEverythingElseFromTheNewList) {
  runner_.Sync({Probe(1, "gateway", "icmp", 60), Probe(2, "web", "http", 60)});
  EXPECT_THAT(CollectIds(), ElementsAre(1, 2));

  clock_.wall = kTenOClock + seconds(30);
  Definition changed = Probe(1, "gateway renamed", "icmp", 20);
  changed.Config = {{"target", "10.0.0.1"}};
  runner_.Sync({changed, Probe(3, "new one", "icmp", 60)});
  // 1 kept its last run and now has 20 s: due after 30 s; 3 is new; 2 is forgotten.
  EXPECT_THAT(CollectIds(), ElementsAre(1, 3));
  EXPECT_EQ(runner_.definitions().at(1).Name, "gateway renamed");
  EXPECT_EQ(runner_.definitions().at(1).Config, (nlohmann::json{{"target", "10.0.0.1"}}));
  EXPECT_EQ(runner_.definitions().at(1).lastRun, kTenOClock + seconds(30));
  EXPECT_EQ(runner_.definitions().count(2), 0u);

  // An ID dropped and sent again starts as never run.
  runner_.Sync({Probe(2, "web", "http", 60)});
  clock_.wall += seconds(1);
  EXPECT_THAT(CollectIds(), ElementsAre(2));
}

TEST_F(RunnerTest, SyncIgnoresLastRunCarriedByTheNewDefinitions) {
  Definition claims_recent_run = Probe(7, "gateway");
  claims_recent_run.lastRun = kTenOClock;
  runner_.Sync({claims_recent_run});
  EXPECT_THAT(CollectIds(), ElementsAre(7));
}

TEST_F(RunnerTest, LaterDuplicateIdReplacesEarlierOneAndBothTakeTheOldLastRun) {
  runner_.Sync({Probe(5, "first")});
  EXPECT_THAT(CollectIds(), ElementsAre(5));

  clock_.wall += seconds(10);
  runner_.Sync({Probe(5, "first", "icmp", 60), Probe(5, "second", "http", 5)});
  ASSERT_EQ(runner_.definitions().size(), 1u);
  EXPECT_EQ(runner_.definitions().at(5).Name, "second");
  EXPECT_EQ(runner_.definitions().at(5).lastRun, kTenOClock);
  const Collection collection = runner_.Collect(stop_.Token());
  ASSERT_FALSE(collection.readings.empty());
  EXPECT_EQ(collection.readings.front().Key, "probe.second.up");
}

TEST_F(RunnerTest, EmptyListForgetsEveryProbe) {
  runner_.Sync({Probe(1, "a"), Probe(2, "b")});
  runner_.Sync({});
  EXPECT_TRUE(runner_.definitions().empty());
  const Collection collection = runner_.Collect(stop_.Token());
  EXPECT_THAT(collection.readings, IsEmpty());
  EXPECT_THAT(collection.acks, IsEmpty());
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(RunnerTest, ReadingsAndAcksFollowTheRunOrderWithKeysFromTheSlug) {
  outcomes_[1] = Outcome(true, "", 0.045);
  outcomes_[2] = Outcome(true, "", 87.25, 200, {{"queue-depth", 12.5}, {"b", -1}});
  runner_.Sync({Probe(1, "Core Switch", "icmp"), Probe(2, "Web Front-End", "http")});
  const Collection collection = runner_.Collect(stop_.Token());

  EXPECT_THAT(
      Keys(collection),
      ElementsAre("probe.core_switch.up", "probe.core_switch.latency_ms", "probe.web_front_end.up",
                  "probe.web_front_end.latency_ms", "probe.web_front_end.http_status",
                  "probe.web_front_end.extract.b", "probe.web_front_end.extract.queue_depth"));
  const auto& r = collection.readings;
  EXPECT_EQ(r[0].Value, 1.0);
  EXPECT_EQ(r[0].ValueText, "");
  EXPECT_EQ(r[1].Value, 0.045);
  EXPECT_EQ(r[3].Value, 87.25);
  EXPECT_EQ(r[4].Value, 200.0);
  EXPECT_EQ(r[5].Value, -1.0);
  EXPECT_EQ(r[6].Value, 12.5);
  ASSERT_EQ(collection.acks.size(), 2u);
  EXPECT_EQ(collection.acks[0].ID, 1);
  EXPECT_TRUE(collection.acks[0].OK);
  EXPECT_EQ(collection.acks[0].Error, "");
  EXPECT_EQ(collection.acks[1].ID, 2);
}

TEST_F(RunnerTest, DownProbesReportShortTextInReadingAndFullTextInAck) {
  const std::string refused = "dial tcp 10.0.0.9:443: connect: connection refused";
  outcomes_[1] = Outcome(false, refused, 3);
  outcomes_[2] = Outcome(false, "status 503 not allowed", 12, 503, {{"load", 0.5}});
  outcomes_[3] = Outcome(false, "Get \"http://x\": i/o timeout", 9);
  // An icmp probe never reports a status, even if its outcome carried one.
  outcomes_[4] = Outcome(false, "", 1, 200);
  runner_.Sync({Probe(1, "router", "icmp"), Probe(2, "api", "http"), Probe(3, "site", "http"),
                Probe(4, "odd", "icmp")});
  const Collection collection = runner_.Collect(stop_.Token());

  EXPECT_THAT(Keys(collection),
              ElementsAre("probe.router.up", "probe.router.latency_ms", "probe.api.up",
                          "probe.api.latency_ms", "probe.api.http_status", "probe.api.extract.load",
                          "probe.site.up", "probe.site.latency_ms", "probe.odd.up",
                          "probe.odd.latency_ms"));
  const auto& r = collection.readings;
  EXPECT_EQ(r[0].Value, 0.0);
  EXPECT_EQ(r[0].ValueText, "connection refused");
  EXPECT_EQ(r[1].Value, std::nullopt);  // no latency when down
  EXPECT_EQ(r[1].ValueText, "");
  EXPECT_EQ(r[2].ValueText, "status 503 not allowed");
  EXPECT_EQ(r[3].Value, std::nullopt);
  EXPECT_EQ(r[4].Value, 503.0);
  EXPECT_EQ(r[5].Value, 0.5);
  EXPECT_EQ(r[6].ValueText, "timeout");
  EXPECT_EQ(r[8].ValueText, "host unreachable");  // an empty error text

  ASSERT_EQ(collection.acks.size(), 4u);
  EXPECT_FALSE(collection.acks[0].OK);
  EXPECT_EQ(collection.acks[0].Error, refused);  // unshortened
  EXPECT_EQ(collection.acks[2].Error, "Get \"http://x\": i/o timeout");
}

TEST_F(RunnerTest, NamesWithTheSameSlugShareKeys) {
  runner_.Sync({Probe(1, "Core Switch"), Probe(2, "core-switch")});
  EXPECT_THAT(Keys(runner_.Collect(stop_.Token())),
              ElementsAre("probe.core_switch.up", "probe.core_switch.latency_ms",
                          "probe.core_switch.up", "probe.core_switch.latency_ms"));
}

TEST_F(RunnerTest, OneTimestampAndOneRunInstantTakenBeforeTheFirstProbe) {
  run_duration_ = seconds(7);  // the second probe starts at 10:00:07, the collection ends 10:00:14
  runner_.Sync({Probe(1, "a", "icmp", 60), Probe(2, "b", "icmp", 60)});
  const Collection collection = runner_.Collect(stop_.Token());
  ASSERT_EQ(collection.readings.size(), 4u);
  for (const auto& reading : collection.readings) {
    EXPECT_EQ(reading.TS, "2026-12-14T10:00:00Z") << reading.Key;
  }
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].at, kTenOClock + seconds(7));
  EXPECT_EQ(runner_.definitions().at(1).lastRun, kTenOClock);
  EXPECT_EQ(runner_.definitions().at(2).lastRun, kTenOClock);

  // Both are due again 60 s after the collection's instant, not after their own start.
  clock_.wall = kTenOClock + seconds(60);
  EXPECT_THAT(CollectIds(), ElementsAre(1, 2));
}

TEST_F(RunnerTest, StopTokenReachesEveryProbeAndAllStillReport) {
  stop_.Cancel();
  outcomes_[1] = Outcome(false, "context canceled", 0);
  outcomes_[2] = Outcome(false, "context canceled", 0);
  runner_.Sync({Probe(1, "a"), Probe(2, "b")});
  const Collection collection = runner_.Collect(stop_.Token());
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(calls_[0].stop_cancelled);
  EXPECT_TRUE(calls_[1].stop_cancelled);
  ASSERT_EQ(collection.acks.size(), 2u);
  EXPECT_FALSE(collection.acks[1].OK);
}

// runOne with the real probes, on configurations that fail before touching the network.
TEST(RunOneTest, DispatchesByTypeToTheReachabilityAndHttpProbes) {
  testkit::FakeProcessRunner processes;
  processes.answer = testkit::FakeProcessRunner::Exited(1);
  testkit::FakeClock clock;
  platform::StopSource stop;
  Runner runner = NewRunner(processes, clock);
  Definition icmp = Probe(1, "ping me", "icmp");
  icmp.Config = {{"target", "  "}};
  Definition http = Probe(2, "fetch me", "http");  // no configuration at all
  runner.Sync({icmp, http});
  const Collection collection = runner.Collect(stop.Token());

  ASSERT_EQ(collection.acks.size(), 2u);
  EXPECT_EQ(collection.acks[0].Error, "empty target");
  EXPECT_EQ(collection.acks[1].Error, "empty url");
  EXPECT_THAT(processes.specs, IsEmpty());
  EXPECT_THAT(Keys(collection), ElementsAre("probe.ping_me.up", "probe.ping_me.latency_ms",
                                            "probe.fetch_me.up", "probe.fetch_me.latency_ms"));
}

}  // namespace
}  // namespace orvo::probes
