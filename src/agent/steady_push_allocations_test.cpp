// What a steady-state push costs the allocator: the agent's own heap allocations for one more
// network push, heartbeat and metrics push after a few of each, the server answering with the
// usual small answer. Each kind writes its body, seals it, hands it to the transport and reads
// the answer exactly as the running agent does; only the system reader and the transport are
// fakes, and what they allocate is kept out of the count.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <streambuf>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/local_zone.h"
#include "testing/counting_new.h"  // this test program counts its allocations
#include "testing/fake_clock.h"
#include "testing/fake_process_runner.h"
#include "testing/fake_system_reader.h"
#include "testing/temp_dir.h"

namespace orvo::agent {
namespace {

namespace counting_new = orvo::testkit::counting_new;

constexpr char kPayloadKey[] = "steady-push-allocations-key";

// Adds the allocations made while it lives to `fakes`, the count of what the fakes allocated
// while standing in for the OS and the network, which is not the agent's.
class Uncounted {
 public:
  explicit Uncounted(std::size_t& fakes)
      : fakes_(fakes), start_(counting_new::allocations.load()) {}
  ~Uncounted() { fakes_ += counting_new::allocations.load() - start_; }
  Uncounted(const Uncounted&) = delete;
  Uncounted& operator=(const Uncounted&) = delete;

 private:
  std::size_t& fakes_;
  std::size_t start_;
};

// What ask() returns, its allocations added to `fakes`.
template <typename Ask>
auto Uncount(std::size_t& fakes, Ask ask) {
  const Uncounted uncounted(fakes);
  return ask();
}

// The fake system reader, its answers left out of the count (the real one reads /proc).
class UncountedReader final : public platform::SystemReader {
 public:
  UncountedReader(testkit::FakeSystemReader& fake, std::size_t& fakes)
      : fake_(fake), fakes_(fakes) {}

  Result<std::string> Hostname() override {
    return Uncount(fakes_, [&] { return fake_.Hostname(); });
  }
  Result<std::span<const platform::NetInterface>> Interfaces() override {
    return Uncount(fakes_, [&] { return fake_.Interfaces(); });
  }
  Result<platform::PlatformInfo> HostPlatform() override {
    return Uncount(fakes_, [&] { return fake_.HostPlatform(); });
  }
  Result<double> CpuPercent() override {
    return Uncount(fakes_, [&] { return fake_.CpuPercent(); });
  }
  Result<int> CpuCount() override {
    return Uncount(fakes_, [&] { return fake_.CpuCount(); });
  }
  Result<platform::LoadAverage> LoadAverages() override {
    return Uncount(fakes_, [&] { return fake_.LoadAverages(); });
  }
  Result<platform::MemoryUse> Memory() override {
    return Uncount(fakes_, [&] { return fake_.Memory(); });
  }
  Result<platform::SwapUse> Swap() override {
    return Uncount(fakes_, [&] { return fake_.Swap(); });
  }
  Result<platform::DiskUse> DiskUsage(const std::string& path) override {
    return Uncount(fakes_, [&] { return fake_.DiskUsage(path); });
  }
  Result<platform::BootTimes> HostTimes() override {
    return Uncount(fakes_, [&] { return fake_.HostTimes(); });
  }
  Result<std::uint64_t> ProcessCount() override {
    return Uncount(fakes_, [&] { return fake_.ProcessCount(); });
  }
  Result<std::vector<platform::NetCounter>> NetCounters() override {
    return Uncount(fakes_, [&] { return fake_.NetCounters(); });
  }

 private:
  testkit::FakeSystemReader& fake_;
  std::size_t& fakes_;
};

// Answers every request with one text; building the response is left out of the count.
class AnsweringServer final : public platform::HttpExchanger {
 public:
  explicit AnsweringServer(std::size_t& fakes) : fakes_(fakes) {}

  std::variant<platform::HttpResponse, platform::HttpError> Do(
      const platform::HttpRequest&, const platform::StopToken&) override {
    const Uncounted uncounted(fakes_);
    ++requests;
    platform::HttpResponse response;
    response.status_code = 200;
    response.status = "200 OK";
    response.body = answer;
    return response;
  }

  std::string answer = "null";
  int requests = 0;

 private:
  std::size_t& fakes_;
};

// The log's stream: keeps the last line, left out of the count.
class LastLine final : public std::streambuf {
 public:
  explicit LastLine(std::size_t& fakes) : fakes_(fakes) { line.reserve(4096); }
  std::string line;

 protected:
  std::streamsize xsputn(const char* text, std::streamsize size) override {
    const Uncounted uncounted(fakes_);
    line.assign(text, static_cast<std::size_t>(size));
    return size;
  }

 private:
  std::size_t& fakes_;
};

std::string Sealed(std::string_view text) {
  return payloadcrypto::EnvelopeText(*payloadcrypto::EncryptJSON(kPayloadKey, text));
}

// An agent on a host with four interfaces (three of them reported) whose counters move
// between pushes, and a clock that moves 5 s a push; its managed directory exists, so the
// inventory sync of the first metrics push holds for the rest.
class SteadyAgent {
 public:
  explicit SteadyAgent(bool sealed) {
    fake_reader_.hostname = "build-host-07.example.internal";
    fake_reader_.interfaces = {
        {"lo", true, true, std::vector<platform::InterfaceAddress>{{{127, 0, 0, 1}, true}}},
        {"eth0", true, false, std::vector<platform::InterfaceAddress>{{{10, 0, 0, 7}, true}}},
        {"eth1", true, false, std::vector<platform::InterfaceAddress>{{{192, 168, 1, 20}, true}}},
        {"wlan0", true, false, std::vector<platform::InterfaceAddress>{{{172, 16, 5, 4}, true}}},
    };
    fake_reader_.net_counters = {{"lo", 500, 500},
                                 {"eth0", 1'000'000, 2'000'000},
                                 {"eth1", 3'000'000, 4'000'000},
                                 {"wlan0", 5'000, 6'000}};
    config_.ServerURL = "http://127.0.0.1:1";
    config_.AgentToken = "steady-push-agent-token";
    config_.PayloadKey = kPayloadKey;
    config_.AgentScpDir = scratch_.path() + "/scp";
    config_.EncryptPayload = sealed;
    std::filesystem::create_directory(config_.AgentScpDir);
    auto server = std::make_unique<AnsweringServer>(fake_allocations_);
    server_ = server.get();
    client_ =
        std::make_unique<client::Client>(client::ClientSettings{.ServerURL = config_.ServerURL,
                                                                .AgentToken = config_.AgentToken,
                                                                .PayloadKey = kPayloadKey,
                                                                .EncryptPayload = sealed},
                                         std::move(server));
    agent_ = std::make_unique<Agent>(AgentServices{.config = config_,
                                                   .client = *client_,
                                                   .reader = reader_,
                                                   .collector = collector_,
                                                   .processes = processes_,
                                                   .clock = clock_,
                                                   .log = log_,
                                                   .stop = stop_.Token()},
                                     collector::CollectHostInfo(reader_, config_.Hostname));
  }

  // The next push of this kind: time and traffic move on first.
  void Push(void (Agent::*push)()) {
    clock_.Advance(std::chrono::seconds(5));
    for (platform::NetCounter& counter : fake_reader_.net_counters) {
      counter.bytes_sent += 123'456;
      counter.bytes_recv += 654'321;
    }
    (agent_.get()->*push)();
  }

  struct Counted {
    std::size_t allocations = 0;  // the agent's own
    int requests = 0;
  };
  // One more push of this kind after a few: the agent's own allocations and its requests.
  Counted SteadyPush(void (Agent::*push)()) {
    for (int i = 0; i < 3; ++i) Push(push);
    const int requests_before = server_->requests;
    fake_allocations_ = 0;
    const std::size_t all = counting_new::AllocationsOf([&] { Push(push); });
    return {all - fake_allocations_, server_->requests - requests_before};
  }

  AnsweringServer& server() { return *server_; }
  Agent& agent() { return *agent_; }
  const std::string& lastLogLine() const { return log_sink_.line; }

 private:
  std::size_t fake_allocations_ = 0;
  testkit::TempDir scratch_{"orvo-steady-push"};
  testkit::FakeSystemReader fake_reader_;
  UncountedReader reader_{fake_reader_, fake_allocations_};
  testkit::FakeClock clock_;
  collector::Collector collector_{reader_, clock_};
  LastLine log_sink_{fake_allocations_};
  std::ostream log_stream_{&log_sink_};
  // The host's own zone, as the agent logs with it.
  platform::SystemLocalZone zone_;
  Logger log_{log_stream_, clock_, zone_};
  testkit::FakeProcessRunner processes_;
  platform::StopSource stop_;
  config::Config config_;
  AnsweringServer* server_ = nullptr;
  std::unique_ptr<client::Client> client_;
  std::unique_ptr<Agent> agent_;
};

struct PushKind {
  const char* name;
  void (Agent::*push)();
  std::size_t most;    // allocations allowed in one steady push, sealed or in the clear
  const char* logged;  // the line a successful push logs, after the time; "" for none
};

constexpr PushKind kNetwork{"network push", &Agent::pushNetwork, 10,
                            "network push ok: 8 metrics\n"};
constexpr PushKind kMetrics{"metrics push", &Agent::pushMetrics, 10, "push ok: 23 metrics\n"};
constexpr PushKind kHeartbeat{"heartbeat", &Agent::pushHeartbeat, 0, ""};

// The small answers a server gives nearly every time, in envelope mode (the default) and in
// the clear.
struct SmallAnswer {
  const char* name;
  bool sealed;
  std::string text;
};

std::vector<SmallAnswer> SmallAnswers() {
  return {{"null", true, "null"},
          {"sealed {}", true, Sealed("{}")},
          {"sealed null", true, Sealed("null")},
          {"{} in the clear", false, "{}"},
          {"null in the clear", false, "null"}};
}

void ExpectSteadyPushWithin(const PushKind& kind) {
  for (const SmallAnswer& answer : SmallAnswers()) {
    SCOPED_TRACE(std::string(kind.name) + ", answer " + answer.name);
    SteadyAgent agent(answer.sealed);
    agent.server().answer = answer.text;
    const SteadyAgent::Counted counted = agent.SteadyPush(kind.push);
    std::printf("%s, answer %s: %zu allocations\n", kind.name, answer.name, counted.allocations);
    EXPECT_LE(counted.allocations, kind.most);
    // One request went out and its answer was taken as a success: after the local time
    // (20 bytes), the push's own line, or none at all for a heartbeat.
    EXPECT_EQ(counted.requests, 1);
    const std::string& line = agent.lastLogLine();
    EXPECT_EQ(line.empty() ? line : line.substr(20), kind.logged) << line;
  }
}

TEST(SteadyPush, AllocatesAtMostTenTimes) {
  if (!counting_new::Available()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  ExpectSteadyPushWithin(kNetwork);
  ExpectSteadyPushWithin(kMetrics);
}

TEST(SteadyHeartbeat, DoesNotAllocate) {
  if (!counting_new::Available()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  ExpectSteadyPushWithin(kHeartbeat);
}

// The buffers a push keeps (body, envelope, answer bytes, log line) go back to a modest size
// after a 1 MiB answer: the next small push leaves about what one left before.
TEST(SteadyPush, LargeAnswerLeavesNoCapacityHeld) {
  if (!counting_new::Available()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  const std::string small = Sealed("{}");
  const std::string large =
      Sealed(R"({"poll_interval_sec":30,"note":")" + std::string(1 << 20, 'x') + R"("})");
  for (const auto& kind : {kNetwork, kMetrics, kHeartbeat}) {
    SCOPED_TRACE(kind.name);
    SteadyAgent agent(true);
    agent.server().answer = small;
    for (int i = 0; i < 3; ++i) agent.Push(kind.push);
    const std::size_t before = counting_new::live.load();
    agent.server().answer = large;
    agent.Push(kind.push);
    agent.server().answer = std::string(small);  // the large text's memory goes with it
    // The large answer was read: its interval took effect.
    EXPECT_EQ(agent.agent().intervals().Current().metrics, 30);
    agent.Push(kind.push);
    const std::size_t after = counting_new::live.load();
    EXPECT_LE(after, before + 64 * 1024) << "held after the large answer: " << after - before;
  }
}

}  // namespace
}  // namespace orvo::agent
