#include "probes/reachability.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/stop.h"
#include "testing/environment.h"
#include "testing/fake_clock.h"
#include "testing/fake_process_runner.h"
#include "testing/loopback_sockets.h"
#include "testing/temp_dir.h"
#include "testing/vectors.h"

namespace orvo::probes {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;
using testing::ElementsAre;

class NetworkEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(platform::InitHttp().ok()); }
};
const auto* const kNetworkEnvironment =
    testing::AddGlobalTestEnvironment(new NetworkEnvironment);  // NOLINT: owned by gtest

// ---------------------------------------------------------------------------------------------
// Loopback TCP endpoints.

using testkit::FullListener;
using testkit::HasIPv6Loopback;
using testkit::LoopbackFamily;

// A listener at a free loopback port, or with a negative backlog a port that refuses.
class LoopbackPort {
 public:
  LoopbackPort(LoopbackFamily family, int backlog) {
    if (backlog < 0) {
      closed_.emplace(family);
    } else {
      listener_.emplace(family, backlog);
    }
  }
  int port() const { return listener_ ? listener_->port() : closed_->port(); }
  bool Accepted(milliseconds wait) const { return listener_ && listener_->Accepted(wait); }

 private:
  std::optional<testkit::LoopbackListener> listener_;
  std::optional<testkit::ClosedPort> closed_;
};

// Cancels `stop` from another thread after `delay`; joins on destruction.
class DelayedStop {
 public:
  DelayedStop(platform::StopSource& stop, milliseconds delay)
      : thread_([&stop, delay] {
          std::this_thread::sleep_for(delay);
          stop.Cancel();
        }) {}
  ~DelayedStop() { thread_.join(); }
  DelayedStop(const DelayedStop&) = delete;
  DelayedStop& operator=(const DelayedStop&) = delete;

 private:
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// A stand-in "ping" on the PATH that records its arguments and replies as a test tells it.

constexpr char kIputilsReply[] =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n"
    "\n"
    "--- 127.0.0.1 ping statistics ---\n"
    "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
    "rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms\n";

constexpr char kIputilsLoss[] =
    "PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.\n"
    "\n"
    "--- 10.0.0.9 ping statistics ---\n"
    "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n"
    "\n";

constexpr char kIputilsHostUnreachable[] =
    "PING 192.168.1.77 (192.168.1.77) 56(84) bytes of data.\n"
    "From 192.168.1.10 icmp_seq=1 Destination Host Unreachable\n"
    "\n"
    "--- 192.168.1.77 ping statistics ---\n"
    "1 packets transmitted, 0 received, +1 errors, 100% packet loss, time 0ms\n"
    "\n";

// Shell that prints `text` exactly.
std::string Print(const std::string& text) {
  return "cat <<'REPLY'\n" + text + "REPLY\n";
}

class ReachabilityTest : public testing::Test {
 protected:
  void SetUp() override { fs::create_directory(dir_ / "empty"); }

  // Puts a "ping" first on the PATH that records its arguments, one a line, then runs `body`.
  void InstallPing(const std::string& body) {
    const fs::path script = dir_ / "ping";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << ArgumentsFile().string()
                          << "'\n"
                          << body;
    fs::permissions(script, fs::perms::owner_all);
    path_.Set(dir_.string() + ":" + path_.saved().value_or("/usr/bin:/bin"));
  }

  // A PATH on which no "ping" can be found.
  void HidePing() { path_.Set((dir_ / "empty").string()); }

  // The stand-in's arguments, or nullopt when it never ran.
  std::optional<std::vector<std::string>> PingArguments() const {
    std::ifstream in(ArgumentsFile());
    if (!in) return std::nullopt;
    std::vector<std::string> arguments;
    for (std::string line; std::getline(in, line);) arguments.push_back(line);
    return arguments;
  }

  void ForgetPingArguments() const { fs::remove(ArgumentsFile()); }

  // Made on first use, after the test has set the PATH.
  platform::ProcessRunner& Processes() {
    if (!processes_) processes_ = platform::MakeProcessRunner();
    return *processes_;
  }

  ReachabilityOutcome Run(const json& config, milliseconds timeout = milliseconds(5000)) {
    return runICMP(stop_.Token(), config, timeout, Processes(), clock_);
  }

  fs::path ArgumentsFile() const { return dir_ / "arguments"; }

  platform::StopSource stop_;
  SystemClock clock_;

 private:
  testkit::TempDir scratch_{"orvo-reachability"};
  const fs::path dir_ = scratch_.path();
  testkit::ScopedEnvironmentVariable path_{"PATH"};
  std::unique_ptr<platform::ProcessRunner> processes_;
};

// The stand-in ping is a POSIX shell script, run as a program: where the system's commands do
// not go through /bin/sh (Windows) these cases cannot run, and the reading of Windows' ping is
// tested on its canned outputs instead.
class FakePingTest : public ReachabilityTest {
 protected:
  void SetUp() override {
    if (std::string_view(platform::kShellArgv.front()) != "/bin/sh") {
      GTEST_SKIP() << "no POSIX shell for the stand-in ping";
    }
    ReachabilityTest::SetUp();
  }
};

// ---------------------------------------------------------------------------------------------
// Reading the configuration.

TEST(PlanReachability, ReadsTargetPortAndPingChoiceLoosely) {
  const struct {
    const char* config;
    std::string target;
    std::int64_t port;
    bool ping;
  } cases[] = {
      {R"({})", "", 443, true},
      {R"({"target": null})", "", 443, true},
      {R"({"target": ""})", "", 443, true},
      {R"({"target": " \t\n "})", "", 443, true},
      {R"("not an object")", "", 443, true},
      {R"({"target": " 10.0.0.9\n"})", "10.0.0.9", 443, true},
      {R"({"target": 42})", "42", 443, true},
      // A URL gives its host name: no user, no port, no brackets.
      {R"({"target": "http://user:pw@example.com:81/path"})", "example.com", 443, true},
      {R"({"target": " https://[2001:db8::1]:8443/x "})", "2001:db8::1", 443, true},
      // A URL that does not parse stays as written; one without a host leaves nothing.
      {R"({"target": "http://host:port"})", "http://host:port", 443, true},
      {R"({"target": "http://"})", "", 443, true},
      // Without "://" nothing is parsed, a colon or not.
      {R"({"target": "name:5432"})", "name:5432", 443, true},
      {R"({"target": "h", "tcp_fallback_port": 0})", "h", 443, true},
      {R"({"target": "h", "tcp_fallback_port": -1})", "h", 443, true},
      {R"({"target": "h", "tcp_fallback_port": "abc"})", "h", 443, true},
      {R"({"target": "h", "tcp_fallback_port": null})", "h", 443, true},
      {R"({"target": "h", "tcp_fallback_port": 22.9})", "h", 22, true},
      {R"({"target": "h", "tcp_fallback_port": "8080"})", "h", 8080, true},
      {R"({"target": "h", "tcp_fallback_port": 70000})", "h", 70000, true},
      {R"({"target": "h", "prefer_icmp": true})", "h", 443, true},
      {R"({"target": "h", "prefer_icmp": "TRUE"})", "h", 443, true},
      {R"({"target": "h", "prefer_icmp": 1})", "h", 443, true},
      {R"({"target": "h", "prefer_icmp": false})", "h", 443, false},
      {R"({"target": "h", "prefer_icmp": null})", "h", 443, false},
      {R"({"target": "h", "prefer_icmp": "yes"})", "h", 443, false},
      {R"({"target": "h", "prefer_icmp": 0})", "h", 443, false},
  };
  for (const auto& c : cases) {
    const ReachabilityPlan plan = planReachability(json::parse(c.config));
    EXPECT_EQ(plan.target, c.target) << c.config;
    EXPECT_EQ(plan.port, c.port) << c.config;
    EXPECT_EQ(plan.ping, c.ping) << c.config;
  }
}

TEST(UrlHostname, MatchesGosUrlParserOnEveryVector) {
  const json vectors = orvo::testkit::LoadVectors("url_host.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const json& c : vectors["cases"]) {
    const std::string input = c["input"];
    const std::optional<std::string> host = urlHostname(input);
    if (c["parse_ok"].get<bool>()) {
      ASSERT_TRUE(host.has_value()) << "case " << c["id"] << ": " << input;
      EXPECT_EQ(*host, c["hostname"].get<std::string>()) << "case " << c["id"] << ": " << input;
    } else {
      EXPECT_FALSE(host.has_value()) << "case " << c["id"] << ": " << input << " gave " << *host;
    }
  }
}

TEST(DialAddress, BracketsATargetHoldingAColon) {
  EXPECT_EQ(dialAddress("10.0.0.9", 443), "10.0.0.9:443");
  EXPECT_EQ(dialAddress("example.com", 22), "example.com:22");
  EXPECT_EQ(dialAddress("2001:db8::1", 443), "[2001:db8::1]:443");
  EXPECT_EQ(dialAddress("fe80::1%eth0", 443), "[fe80::1%eth0]:443");
  EXPECT_EQ(dialAddress("name:5432", 443), "[name:5432]:443");
}

// ---------------------------------------------------------------------------------------------
// Reading ping's reply.

TEST(PingReplyTime, ReadsTheFirstRoundTripField) {
  const struct {
    std::string output;
    std::optional<double> ms;
  } cases[] = {
      {kIputilsReply, 0.045},
      {"64 bytes from 10.0.0.1: icmp_seq=1 ttl=128 time<1ms\n", 1.0},
      {"64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=12ms\n", 12.0},
      {"64 bytes from 10.0.0.1: icmp_seq=1 ttl=64 time=0.5\tms\n", 0.5},
      {"time=1.5 ms\ntime=2.5 ms\n", 1.5},
      // Windows' ping.
      {"\r\nPinging 10.0.0.1 with 32 bytes of data:\r\n"
       "Reply from 10.0.0.1: bytes=32 time=12ms TTL=117\r\n",
       12.0},
      {"Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n", 1.0},
      // The statistics line's "time 0ms" is not a round-trip field.
      {kIputilsLoss, std::nullopt},
      {kIputilsHostUnreachable, std::nullopt},
      {"64 Bytes von 127.0.0.1: icmp_seq=1 ttl=64 Zeit=0,045 ms\n", std::nullopt},
      // The pattern matches, but its number does not parse.
      {"time=1.2.3 ms\n", std::nullopt},
      {"time=. ms\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pingReplyTimeMs(c.output), c.ms) << c.output;
  }
}

// ---------------------------------------------------------------------------------------------
// One ping.

TEST_F(FakePingTest, PingGetsOneEchoWithTheReplyWaitInWholeSeconds) {
  InstallPing(Print(kIputilsReply));
  const struct {
    milliseconds timeout;
    const char* seconds;
  } cases[] = {
      {milliseconds(5000), "5"}, {milliseconds(10000), "10"}, {milliseconds(1999), "1"},
      {milliseconds(999), "1"},  {milliseconds(0), "1"},
  };
  for (const auto& c : cases) {
    ForgetPingArguments();
    const ReachabilityOutcome outcome =
        pingOnce(stop_.Token(), "10.0.0.9", c.timeout, Processes(), clock_);
    EXPECT_THAT(PingArguments().value_or(std::vector<std::string>{}),
                ElementsAre("-c", "1", "-W", c.seconds, "10.0.0.9"))
        << c.timeout.count();
    EXPECT_TRUE(outcome.up);
    EXPECT_EQ(outcome.error, "");
    EXPECT_DOUBLE_EQ(outcome.latencyMs, 0.045);
  }
}

TEST_F(FakePingTest, FailedPingIsDescribedByItsOutputAlone) {
  const struct {
    std::string body;
    std::string error;
  } cases[] = {
      {Print(kIputilsLoss) + "exit 1\n", "host unreachable"},
      {Print(kIputilsHostUnreachable) + "exit 1\n", "host unreachable"},
      {"exit 1\n", "host unreachable"},
      // Standard error is captured with standard output.
      {"echo 'ping: no-such-host.invalid: Name or service not known' >&2\nexit 2\n",
       "ping: no-such-host.invalid: Name or service not known"},
      {"echo '  ping: connect: Network is unreachable  '\nexit 2\n", "network unreachable"},
      // A non-zero status wins over a reply line in the output.
      {Print("64 bytes from 10.0.0.9: icmp_seq=1 ttl=64 time=0.045 ms\n") + "exit 1\n",
       "64 bytes from 10.0.0.9: icmp_seq=1 ttl=64 time=0.045 ms"},
  };
  for (const auto& c : cases) {
    InstallPing(c.body);
    const ReachabilityOutcome outcome =
        pingOnce(stop_.Token(), "10.0.0.9", milliseconds(1000), Processes(), clock_);
    EXPECT_FALSE(outcome.up) << c.body;
    EXPECT_EQ(outcome.error, c.error) << c.body;
    EXPECT_GT(outcome.latencyMs, 0) << c.body;
  }
}

TEST_F(FakePingTest, ReplyWithoutATimeFieldTakesTheTimeTheCommandTook) {
  InstallPing("echo '64 Bytes von 10.0.0.9: icmp_seq=1 ttl=64 Zeit=0,045 ms'\n");
  testkit::FakeClock clock;
  // Each process runs for real, then the clock moves on as if it had taken 312.5 ms.
  testkit::FakeProcessRunner slow;
  slow.answer_with = [&](const platform::ProcessSpec& spec) {
    platform::ProcessResult result = Processes().Run(spec);
    clock.Advance(std::chrono::microseconds(312'500));
    return result;
  };
  const ReachabilityOutcome outcome =
      pingOnce(stop_.Token(), "10.0.0.9", milliseconds(5000), slow, clock);
  EXPECT_TRUE(outcome.up);
  EXPECT_DOUBLE_EQ(outcome.latencyMs, 312.5);
}

TEST_F(ReachabilityTest, MissingPingCommandIsHostUnreachable) {
  HidePing();
  const ReachabilityOutcome outcome =
      pingOnce(stop_.Token(), "127.0.0.1", milliseconds(1000), Processes(), clock_);
  EXPECT_FALSE(outcome.up);
  EXPECT_EQ(outcome.error, "host unreachable");
}

TEST_F(ReachabilityTest, SystemPingOfLoopbackAnswers) {
  // Whether the system's ping can send at all here (it needs a raw socket or the ping group).
  platform::ProcessSpec check;
  check.argv = {"ping", "-c", "1", "-W", "1", "127.0.0.1"};
  check.merge_stderr = true;
  check.timeout = milliseconds(10000);
  const platform::ProcessResult probe = Processes().Run(check);
  if (!probe.Succeeded()) {
    GTEST_SKIP() << "the system ping cannot run here (" << probe.ErrorText()
                 << "): " << probe.output;
  }
  const ReachabilityOutcome outcome =
      pingOnce(stop_.Token(), "127.0.0.1", milliseconds(2000), Processes(), clock_);
  EXPECT_TRUE(outcome.up) << outcome.error;
  EXPECT_GT(outcome.latencyMs, 0);
  EXPECT_LT(outcome.latencyMs, 1000);
}

// ---------------------------------------------------------------------------------------------
// The whole probe: ping, then the TCP fallback.

TEST_F(FakePingTest, EmptyTargetTriesNothing) {
  InstallPing(Print(kIputilsReply));
  for (const char* config : {R"({})", R"({"target": null})", R"({"target": " \t "})",
                             R"({"target": "", "prefer_icmp": false})", R"([])"}) {
    const ReachabilityOutcome outcome = Run(json::parse(config));
    EXPECT_FALSE(outcome.up) << config;
    EXPECT_EQ(outcome.error, "empty target") << config;
    EXPECT_EQ(outcome.latencyMs, 0) << config;
  }
  EXPECT_FALSE(PingArguments().has_value()) << "ping ran for an empty target";
}

TEST_F(FakePingTest, AnsweredPingNeedsNoFallback) {
  InstallPing(Print(kIputilsReply));
  const LoopbackPort listener(LoopbackFamily::kIPv4, 8);
  const ReachabilityOutcome outcome =
      Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", listener.port()}});
  EXPECT_TRUE(outcome.up);
  EXPECT_DOUBLE_EQ(outcome.latencyMs, 0.045);
  EXPECT_FALSE(listener.Accepted(milliseconds(100))) << "the fallback connected anyway";
}

TEST_F(FakePingTest, FailedPingFallsBackToAListeningPort) {
  InstallPing(Print(kIputilsLoss) + "exit 1\n");
  const LoopbackPort listener(LoopbackFamily::kIPv4, 8);
  ASSERT_NE(listener.port(), 0);
  const ReachabilityOutcome outcome =
      Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", listener.port()}});
  EXPECT_TRUE(outcome.up);
  EXPECT_EQ(outcome.error, "");
  EXPECT_GT(outcome.latencyMs, 0);
  EXPECT_TRUE(PingArguments().has_value());
  EXPECT_TRUE(listener.Accepted(milliseconds(1000)));
}

TEST_F(FakePingTest, WhenBothFailThePingsErrorIsReported) {
  InstallPing("echo 'ping: sendmsg: Operation not permitted' >&2\nexit 2\n");
  const LoopbackPort closed(LoopbackFamily::kIPv4, -1);
  const ReachabilityOutcome outcome =
      Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", closed.port()}});
  EXPECT_FALSE(outcome.up);
  EXPECT_EQ(outcome.error, "ping: sendmsg: Operation not permitted");
  EXPECT_GT(outcome.latencyMs, 0);
}

TEST_F(ReachabilityTest, MissingPingLeavesTheDecisionToTcp) {
  HidePing();
  const LoopbackPort listener(LoopbackFamily::kIPv4, 8);
  EXPECT_TRUE(Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", listener.port()}}).up);
  const LoopbackPort closed(LoopbackFamily::kIPv4, -1);
  const ReachabilityOutcome down =
      Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", closed.port()}});
  EXPECT_FALSE(down.up);
  EXPECT_EQ(down.error, "host unreachable");
}

TEST_F(FakePingTest, PreferIcmpFalseOrNullSkipsThePing) {
  InstallPing(Print(kIputilsReply));
  const LoopbackPort closed(LoopbackFamily::kIPv4, -1);
  for (const json& prefer : {json(false), json(nullptr)}) {
    const ReachabilityOutcome outcome = Run(
        {{"target", "127.0.0.1"}, {"tcp_fallback_port", closed.port()}, {"prefer_icmp", prefer}});
    EXPECT_FALSE(outcome.up) << prefer;
    // The connection's own error, since no ping was tried.
    EXPECT_EQ(outcome.error, "connection refused") << prefer;
  }
  EXPECT_FALSE(PingArguments().has_value()) << "ping ran although prefer_icmp said no";
}

TEST_F(FakePingTest, UrlTargetPingsItsHostAndDialsTheFallbackPortNotTheUrlsPort) {
  InstallPing("exit 1\n");
  const LoopbackPort listener(LoopbackFamily::kIPv4, 8);
  const ReachabilityOutcome outcome =
      Run({{"target", "http://127.0.0.1:81/path"}, {"tcp_fallback_port", listener.port()}});
  EXPECT_THAT(PingArguments().value_or(std::vector<std::string>{}),
              ElementsAre("-c", "1", "-W", "5", "127.0.0.1"));
  EXPECT_TRUE(outcome.up) << outcome.error;
  EXPECT_TRUE(listener.Accepted(milliseconds(1000)));
}

TEST_F(FakePingTest, BracketedIPv6UrlTargetPingsTheBareAddressAndDialsItBracketed) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address in this environment";
  InstallPing("exit 1\n");
  const LoopbackPort listener(LoopbackFamily::kIPv6, 8);
  const ReachabilityOutcome outcome =
      Run({{"target", "http://[::1]:81/x"}, {"tcp_fallback_port", listener.port()}});
  EXPECT_THAT(PingArguments().value_or(std::vector<std::string>{}),
              ElementsAre("-c", "1", "-W", "5", "::1"));
  EXPECT_TRUE(outcome.up) << outcome.error;
  EXPECT_TRUE(listener.Accepted(milliseconds(1000)));
}

TEST_F(ReachabilityTest, HostAndPortWithoutASchemeIsBracketedWholeAndFails) {
  const ReachabilityOutcome outcome = Run({{"target", "localhost:5432"}, {"prefer_icmp", false}});
  EXPECT_FALSE(outcome.up);
  EXPECT_EQ(outcome.error, "dial tcp: lookup localhost:5432: no such host");
}

// ---------------------------------------------------------------------------------------------
// Time limit and stop.

TEST_F(ReachabilityTest, TimeLimitEndsAConnectionThatGetsNoAnswer) {
  FullListener full;
  if (!full.ok()) GTEST_SKIP() << "the kernel kept accepting connections to a full listener";
  const ReachabilityOutcome outcome =
      Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", full.port()}, {"prefer_icmp", false}},
          milliseconds(1000));
  EXPECT_FALSE(outcome.up);
  EXPECT_EQ(outcome.error, "timeout");
  EXPECT_GE(outcome.latencyMs, 900);
  EXPECT_LT(outcome.latencyMs, 3000);
}

TEST_F(ReachabilityTest, StopEndsAnUnansweredConnectionAtOnce) {
  FullListener full;
  if (!full.ok()) GTEST_SKIP() << "the kernel kept accepting connections to a full listener";
  const auto started = SteadyClock::now();
  ReachabilityOutcome outcome;
  {
    const DelayedStop stop(stop_, milliseconds(200));
    outcome =
        Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", full.port()}, {"prefer_icmp", false}},
            milliseconds(30000));
  }
  EXPECT_LT(SteadyClock::now() - started, milliseconds(2000));
  EXPECT_FALSE(outcome.up);
  EXPECT_EQ(outcome.error,
            "dial tcp 127.0.0.1:" + std::to_string(full.port()) + ": operation was canceled");
}

TEST_F(FakePingTest, StopEndsAWaitingPingAndTheFallbackAtOnce) {
  // A ping that would wait out a long reply wait; the fallback port would not answer either.
  InstallPing("exec sleep 30\n");
  FullListener full;
  if (!full.ok()) GTEST_SKIP() << "the kernel kept accepting connections to a full listener";
  const auto started = SteadyClock::now();
  ReachabilityOutcome outcome;
  {
    const DelayedStop stop(stop_, milliseconds(300));
    outcome =
        Run({{"target", "127.0.0.1"}, {"tcp_fallback_port", full.port()}}, milliseconds(30000));
  }
  EXPECT_LT(SteadyClock::now() - started, milliseconds(2000));
  EXPECT_TRUE(PingArguments().has_value());
  EXPECT_FALSE(outcome.up);
  // The killed ping printed nothing.
  EXPECT_EQ(outcome.error, "host unreachable");
}

}  // namespace
}  // namespace orvo::probes
