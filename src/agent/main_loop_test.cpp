// The main loop on a clock moved by hand: when each push is sent and how often the process
// wakes for them.
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "testing/fake_agent_services.h"
#include "testing/fake_process_runner.h"
#include "testing/temp_dir.h"

namespace orvo::agent {
namespace {

using std::chrono::milliseconds;

struct SentPush {
  char kind;           // 'H'eartbeat, 'N'etwork, 'M'etrics
  std::int64_t at_ms;  // after the loop started
  int wake_up;         // how many sleeps the loop had ended when it was sent
  bool operator==(const SentPush&) const = default;
};

void PrintTo(const SentPush& push, std::ostream* out) {
  *out << push.kind << '@' << push.at_ms << " (wake-up " << push.wake_up << ')';
}

// Records every push, takes 5 ms of the clock for each exchange, and stops the agent after
// `stop_after` pushes.
class RecordingServer final : public platform::HttpExchanger {
 public:
  RecordingServer(testkit::FakeAgentServices& fakes, const MonoTime& start, const int& wake_ups)
      : fakes_(fakes), start_(start), wake_ups_(wake_ups) {}

  std::variant<platform::HttpResponse, platform::HttpError> Do(
      const platform::HttpRequest& request, const platform::StopToken&) override {
    if (request.url.ends_with("/push")) {
      const std::string& body = request.body.value_or("");
      const char kind = body.find(R"("push_kind":"heartbeat")") != std::string::npos ? 'H'
                        : body.find("cpu.usage_percent") != std::string::npos        ? 'M'
                                                                                     : 'N';
      pushes.push_back(
          {kind,
           std::chrono::duration_cast<milliseconds>(fakes_.clock.Monotonic() - start_).count(),
           wake_ups_});
      if (static_cast<int>(pushes.size()) == stop_after) fakes_.stop.Cancel();
    }
    fakes_.clock.Advance(kExchange);
    platform::HttpResponse response;
    response.status_code = 200;
    response.status = "200 OK";
    response.body = "{}";
    return response;
  }

  static constexpr milliseconds kExchange{5};
  int stop_after = 0;
  std::vector<SentPush> pushes;

 private:
  testkit::FakeAgentServices& fakes_;
  const MonoTime& start_;
  const int& wake_ups_;
};

class MainLoop : public testing::Test {
 protected:
  MainLoop() {
    processes_.answer = testkit::FakeProcessRunner::NotStarted("no processes in this test");
    config_.ServerURL = "http://127.0.0.1:1";
    config_.AgentToken = "t";
    config_.EncryptPayload = false;
    config_.AgentScpDir = scp_dir_.path();
    auto server = std::make_unique<RecordingServer>(fakes_, start_, wake_ups_);
    server_ = server.get();
    client_ =
        std::make_unique<client::Client>(client::ClientSettings{.ServerURL = config_.ServerURL,
                                                                .AgentToken = "t",
                                                                .PayloadKey = "",
                                                                .EncryptPayload = false},
                                         std::move(server));
  }

  // Runs the loop from now with these intervals until `pushes` pushes were sent.
  std::vector<SentPush> Run(std::int64_t metrics, std::int64_t network, std::int64_t heartbeat,
                            int pushes) {
    Agent agent(AgentServices{.config = config_,
                              .client = *client_,
                              .reader = fakes_.reader,
                              .collector = fakes_.collector,
                              .processes = processes_,
                              .clock = fakes_.clock,
                              .log = fakes_.log,
                              .stop = fakes_.stop.Token(),
                              .waitForStop =
                                  [this](const platform::StopToken& stop, std::int64_t ms) {
                                    fakes_.clock.Advance(milliseconds(ms));
                                    ++wake_ups_;
                                    return stop.Cancelled();
                                  }},
                collector::CollectHostInfo(fakes_.reader, config_.Hostname));
    agent.intervals().setIntervals(metrics, network, heartbeat);
    server_->stop_after = pushes;
    start_ = fakes_.clock.Monotonic();
    agent.RunLoop();
    return server_->pushes;
  }

  testkit::FakeAgentServices fakes_;
  testkit::FakeProcessRunner processes_;
  testkit::TempDir scp_dir_{"orvo-main-loop"};
  config::Config config_;
  MonoTime start_;
  int wake_ups_ = 0;
  RecordingServer* server_ = nullptr;
  std::unique_ptr<client::Client> client_;
};

TEST_F(MainLoop, ATimerWakesAtItsDeadlineAloneAndWithinTheWindowItSharesTheWakeUp) {
  // Each exchange takes 5 ms and each timer is armed again after its push, so the heartbeat
  // (every 2 s) and the network push (every 3 s) drift apart and together.
  const std::vector<SentPush> expected = {
      {'H', 2000, 1},   // alone: at its deadline
      {'N', 3000, 2},   // alone: at its deadline
      {'H', 4005, 3},   // 2 s after the last heartbeat ended
      {'N', 6010, 4},   // due at 6005, waits for the heartbeat due at 6010
      {'H', 6015, 4},   // in the same wake-up, right after it
      {'H', 8020, 5},   // alone again
      {'N', 9015, 6},   // due 3 s after the shared wake-up's network push ended
      {'H', 10025, 7},  //
  };
  EXPECT_EQ(Run(15, 3, 2, static_cast<int>(expected.size())), expected);
}

TEST_F(MainLoop, AHeartbeatNextToTheNetworkPushCostsNoWakeUpOfItsOwn) {
  // Network push every 1 s, heartbeat every 2 s, metrics every 15 s, for five minutes.
  const std::vector<SentPush> pushes = Run(15, 1, 2, 450);
  ASSERT_EQ(pushes.size(), 450u);
  int heartbeats = 0;
  int others = 0;
  std::int64_t last_heartbeat_ms = -1;
  for (std::size_t i = 0; i < pushes.size(); ++i) {
    const SentPush& push = pushes[i];
    if (push.kind != 'H') {
      ++others;
      continue;
    }
    ++heartbeats;
    // The last push stops the loop before the one that would share its wake-up.
    const bool shares = (i > 0 && pushes[i - 1].wake_up == push.wake_up) ||
                        i + 1 == pushes.size() || pushes[i + 1].wake_up == push.wake_up;
    EXPECT_TRUE(shares) << "heartbeat " << heartbeats << " at " << push.at_ms << " ms";
    // Never early, and never later than the window and the pushes before it in its wake-up.
    if (last_heartbeat_ms >= 0) {
      EXPECT_GE(push.at_ms - last_heartbeat_ms, 2005);
      EXPECT_LE(push.at_ms - last_heartbeat_ms, 2005 + 50 + 2 * 5);
    }
    last_heartbeat_ms = push.at_ms;
  }
  EXPECT_GT(heartbeats, 140);
  // The heartbeats added no wake-ups: the network and metrics pushes had them all.
  EXPECT_LE(wake_ups_, others);
}

}  // namespace
}  // namespace orvo::agent
