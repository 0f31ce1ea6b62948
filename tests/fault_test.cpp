// The real binary under faults: a server that hangs up in mid-exchange, TLS handshakes that
// fail, an answer trickled one byte a second, a server name that does not resolve, a full file
// system under a deployment, and SIGTERM at random moments of a busy run. After each fault the
// agent logs it in one line and carries on.
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent_api.h"
#include "encoding/base64.h"
#include "fault_server.h"
#include "testing/agent_process.h"

namespace orvo::testkit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Json = nlohmann::json;
using Mode = FaultAnswer::Mode;

constexpr char kKey[] = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA";
constexpr char kConfigPath[] = "/api/monitoring/agent/config";
constexpr char kPushPath[] = "/api/monitoring/agent/push";
constexpr char kSyncPath[] = "/api/monitoring/agent/scripts-sync";

// A sanitizer build scans for leaks when the process exits, which takes a few hundred
// milliseconds of its own on top of the agent's stop.
#if defined(__SANITIZE_ADDRESS__)
constexpr milliseconds kSanitizerExitAllowance{1000};
#else
constexpr milliseconds kSanitizerExitAllowance{0};
#endif

std::string Config(const TempDir& dir, const std::string& server_url, const std::string& extra) {
  return dir.Write("agent.yaml", "server_url: " + server_url + "\n" + "agent_token: t-9\n" +
                                     "payload_key: " + kKey + "\n" + "install_dir: " + dir.path() +
                                     "\n" + "agent_scp_dir: " + dir.path() + "/scp\n" + extra);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// The log lines after the banner and the install_dir line.
std::vector<std::string> AfterBanner(const std::string& err) {
  auto lines = LogMessages(err);
  EXPECT_GE(lines.size(), 2u) << err;
  if (lines.size() < 2) return {};
  EXPECT_EQ(lines[0].rfind("ORVO Agent 1.15.1 starting for ", 0), 0u) << err;
  EXPECT_EQ(lines[1].rfind("install_dir=", 0), 0u) << err;
  return std::vector<std::string>(lines.begin() + 2, lines.end());
}

size_t MetricsCount(const RecordedRequest& push) {
  return Json::parse(OpenBodyText(push, kKey))["metrics"].size();
}

FaultAnswer Whole(const std::string& directives) {
  return {.mode = Mode::kWhole, .status = 200, .body = AnswerBody(kKey, directives)};
}

FaultAnswer Cut(Mode mode) {
  // A body long enough that half of it is not a whole answer.
  return {.mode = mode, .status = 200, .body = AnswerBody(kKey, "{}")};
}

// Stops the agent with SIGTERM; it must end at once with "shutdown" and status 0.
Finished StopAgent(AgentProcess& agent) {
  const auto signalled = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  Finished run = agent.Wait(seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, seconds(1) + kSanitizerExitAllowance);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto lines = LogMessages(run.err);
  EXPECT_TRUE(!lines.empty() && lines.back() == "shutdown") << run.err;
  return run;
}

bool IsMetricsPush(const Json& body) {
  for (const auto& reading : body["metrics"]) {
    if (reading["key"] == "cpu.cores") return true;
  }
  return false;
}

Json HttpProbe(int id, const std::string& url) {
  return {{"id", id},
          {"name", "probe " + std::to_string(id)},
          {"probe_type", "http"},
          {"config", {{"url", url}}}};
}

TEST(Faults, AServerThatHangsUpInMidExchangeCostsOneLineAndTheNextPushGoesThrough) {
  // Every way of hanging up, each met once: the start-up exchanges, the probes of the metrics
  // push's answer and the first network push; the metrics push and the later pushes are
  // answered whole.
  std::atomic<int> syncs{0};
  std::atomic<int> network_pushes{0};
  std::string probes_answer;
  FaultServer faults([&](const RecordedRequest& r) {
    if (r.path == kConfigPath) return Cut(Mode::kCloseAtOnce);
    if (r.path == "/probe-cut-header") return Cut(Mode::kCloseMidHeader);
    if (r.path == "/probe-empty") return Cut(Mode::kCloseAtOnce);
    if (r.path == kSyncPath) return Cut(++syncs == 1 ? Mode::kCloseMidHeader : Mode::kCloseMidBody);
    const Json body = Json::parse(OpenBodyText(r, kKey));
    if (body.contains("probe_acks")) return Whole("{}");
    if (IsMetricsPush(body)) return Whole(probes_answer);
    return ++network_pushes == 1 ? Cut(Mode::kCloseMidBody) : Whole("{}");
  });
  probes_answer = Json{{"network_poll_interval_sec", 1},
                       {"probes",
                        {HttpProbe(1, faults.Url("/probe-cut-header")),
                         HttpProbe(2, faults.Url("/probe-empty"))}}}
                      .dump();
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY,
                     {"-config", Config(dir, faults.Url(""), "interval_sec: 60\n")});
  ASSERT_TRUE(agent.WaitForErr("network push ok: ", seconds(15))) << agent.Err();
  const Finished run = StopAgent(agent);

  std::vector<RecordedRequest> pushes;
  Json probe_acks;
  for (const auto& served : faults.Served()) {
    if (served.request.path != kPushPath) continue;
    pushes.push_back(served.request);
    const Json body = Json::parse(OpenBodyText(served.request, kKey));
    if (body.contains("probe_acks")) probe_acks = body["probe_acks"];
  }
  ASSERT_EQ(pushes.size(), 4u) << run.err;
  const std::string url = faults.Url("");
  const size_t cut_body = Cut(Mode::kCloseMidBody).body.size();
  const std::string cut_body_reason = "read body: transfer closed with " +
                                      std::to_string(cut_body - cut_body / 2) +
                                      " bytes remaining to read";
  const std::vector<std::string> want = {
      "config fetch: Get \"" + url + kConfigPath + "\": EOF (using local interval_sec=60)",
      "agent-scp sync: Post \"" + url + kSyncPath + "\": unexpected EOF",
      "agent-scp sync: POST /api/monitoring/agent/scripts-sync: " + cut_body_reason,
      "push ok: " + std::to_string(MetricsCount(pushes[0])) + " metrics",
      "network push error: POST /api/monitoring/agent/push: " + cut_body_reason,
      "network push ok: " + std::to_string(MetricsCount(pushes[3])) + " metrics",
      "shutdown"};
  EXPECT_EQ(AfterBanner(run.err), want);
  // A probe whose server hangs up is down, never taken for an empty answer.
  ASSERT_TRUE(probe_acks.is_array() && probe_acks.size() == 2) << probe_acks;
  std::map<int, Json> acks;
  for (const auto& ack : probe_acks) acks[ack["id"].get<int>()] = ack;
  EXPECT_EQ(acks[1], Json({{"id", 1},
                           {"ok", false},
                           {"error", "Get \"" + url + "/probe-cut-header\": unexpected EOF"}}));
  EXPECT_EQ(acks[2],
            Json({{"id", 2}, {"ok", false}, {"error", "Get \"" + url + "/probe-empty\": EOF"}}));
}

// curl names the TLS library with its version; the rest of the text is what matters.
std::vector<std::string> WithoutTlsVersion(std::vector<std::string> lines) {
  static const std::regex version("OpenSSL/[0-9][0-9a-z.]*");
  for (auto& line : lines) line = std::regex_replace(line, version, "OpenSSL/x");
  return lines;
}

TEST(Faults, FailedTlsHandshakesCostOneLineEachAndTheNextPushGoesThrough) {
  LoopbackServer upstream(LoopbackServer::Scheme::kHttps);
  ServeAgentApi(upstream, kKey, [](const RecordedRequest&) { return "{}"; });
  // The fetch meets a server that speaks plain HTTP, the first sync one that speaks garbage;
  // later connections reach the HTTPS server.
  TlsBreaker breaker(upstream.port(), [](int connection) -> std::optional<std::string> {
    if (connection == 0) {
      return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    }
    if (connection == 1) return std::string(64, '\xab');
    return std::nullopt;
  });
  TempDir dir;
  const std::string url = "https://127.0.0.1:" + std::to_string(breaker.port());
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", Config(dir, url, "insecure_tls: true\n")});
  ASSERT_TRUE(agent.WaitForErr("push ok: ", seconds(15))) << agent.Err();
  const Finished run = StopAgent(agent);

  EXPECT_EQ(breaker.broken(), 2);
  const auto requests = upstream.Requests();
  ASSERT_EQ(requests.size(), 2u) << run.err;
  EXPECT_EQ(requests[0].path, kSyncPath);
  EXPECT_EQ(requests[1].path, kPushPath);
  const std::vector<std::string> want = {
      "config fetch: Get \"" + url + kConfigPath +
          "\": OpenSSL/x: error:0A00010B:SSL routines::wrong version number "
          "(using local interval_sec=60)",
      "agent-scp sync: Post \"" + url + kSyncPath +
          "\": OpenSSL/x: error:0A00010B:SSL routines::wrong version number",
      "agent-scp sync ok: 0 files",
      "push ok: " + std::to_string(MetricsCount(requests[1])) + " metrics", "shutdown"};
  EXPECT_EQ(WithoutTlsVersion(AfterBanner(run.err)), want);
}

TEST(Faults, AnAnswerTrickledOneByteASecondIsEndedByTheFortyFiveSecondLimit) {
  // Slow by nature: the agent's real limit of 45 s runs out once.
  const FaultAnswer trickle{.mode = Mode::kTrickle, .body = AnswerBody(kKey, "{}")};
  ASSERT_GT(trickle.body.size(), 50u) << "the answer must outlast the limit";
  FaultServer faults(
      [&](const RecordedRequest& r) { return r.path == kConfigPath ? trickle : Whole("{}"); });
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", Config(dir, faults.Url(""), "")});
  ASSERT_TRUE(agent.WaitForErr("push ok: ", seconds(60))) << agent.Err();
  const Finished run = StopAgent(agent);

  const auto served = faults.Served();
  ASSERT_EQ(served.size(), 3u) << run.err;
  EXPECT_TRUE(served[0].client_hung_up);
  // Measured from the end of the request, so a little less than the whole exchange's 45 s.
  EXPECT_GE(served[0].lasted, milliseconds(44500));
  EXPECT_LE(served[0].lasted, milliseconds(46500));
  RecordProperty("trickled_answer_abandoned_after_ms", static_cast<int>(served[0].lasted.count()));
  const std::vector<std::string> want = {
      "config fetch: GET /api/monitoring/agent/config: read body: context deadline exceeded "
      "(Client.Timeout or context cancellation while reading body) (using local interval_sec=60)",
      "agent-scp sync ok: 0 files",
      "push ok: " + std::to_string(MetricsCount(served[2].request)) + " metrics", "shutdown"};
  EXPECT_EQ(AfterBanner(run.err), want);
}

TEST(Faults, AServerNameThatDoesNotResolveFailsEveryExchangeAndTheAgentKeepsTrying) {
  // Names under .invalid never resolve.
  const std::string url = "http://orvo-agent-fault.invalid:8080";
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY,
                     {"-config", Config(dir, url, "interval_sec: 60\nnetwork_interval_sec: 1\n")});
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  auto network_errors = [&] {
    int count = 0;
    for (const auto& line : LogMessages(agent.Err())) {
      count += line.rfind("network push error: ", 0) == 0;
    }
    return count;
  };
  while (network_errors() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  ASSERT_GE(network_errors(), 2) << agent.Err();
  const Finished run = StopAgent(agent);

  const std::string reason = ": Could not resolve host: orvo-agent-fault.invalid";
  const std::string push = "Post \"" + url + kPushPath + "\"" + reason;
  std::vector<std::string> want = {
      "config fetch: Get \"" + url + kConfigPath + "\"" + reason + " (using local interval_sec=60)",
      "agent-scp sync: Post \"" + url + kSyncPath + "\"" + reason,
      "agent-scp sync: Post \"" + url + kSyncPath + "\"" + reason, "push error: " + push};
  const auto lines = AfterBanner(run.err);
  ASSERT_GE(lines.size(), want.size() + 3) << run.err;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + want.size()), want);
  // Then one line a tick, until the stop.
  for (size_t i = want.size(); i + 1 < lines.size(); ++i) {
    EXPECT_EQ(lines[i], "network push error: " + push);
  }
  EXPECT_EQ(lines.back(), "shutdown");
}

// A tmpfs mounted for the life of the object; unmounted on every way out.
class TmpfsMount {
 public:
  TmpfsMount(const std::string& path, const std::string& options) : path_(path) {
    if (mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      error_ = std::strerror(errno);
    }
  }
  ~TmpfsMount() {
    if (mounted_ && umount(path_.c_str()) != 0) umount2(path_.c_str(), MNT_DETACH);
  }
  TmpfsMount(const TmpfsMount&) = delete;
  TmpfsMount& operator=(const TmpfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool mounted_ = false;
  std::string error_;
};

unsigned long FreeBlocks(const std::string& path) {
  struct statvfs fs {};
  EXPECT_EQ(statvfs(path.c_str(), &fs), 0) << path;
  return fs.f_bfree;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    names.push_back(entry.path().filename());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Faults, ADeploymentOntoAFullFileSystemFailsItsAcknowledgementAndKeepsTheOldFile) {
  TempDir dir;
  const std::string full = dir.path() + "/scp/full";
  std::filesystem::create_directories(full);
  const TmpfsMount tmpfs(full, "size=64k,mode=0755");
  if (!tmpfs.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root and CAP_SYS_ADMIN): " << tmpfs.error();
  }
  const std::string old_content(8 * 1024, 'o');
  const std::string target = full + "/data.bin";
  std::ofstream(target, std::ios::binary) << old_content;
  const unsigned long free_before = FreeBlocks(full);

  using encoding::Base64Alphabet;
  using encoding::Base64Padding;
  auto item = [](int id, const std::string& rel_path, const std::string& content) {
    return Json{{"deployment_id", id},
                {"rel_path", rel_path},
                {"content_b64", encoding::Base64Encode(content, Base64Alphabet::kStandard,
                                                       Base64Padding::kPadded)}};
  };
  const std::string answer =
      Json{{"scp_deploy",
            {item(11, "full/data.bin", std::string(256 * 1024, 'n')), item(12, "ok.txt", "ok\n")}}}
          .dump();
  std::atomic<bool> first_push{true};
  LoopbackServer server;
  ServeAgentApi(server, kKey, [&](const RecordedRequest& r) -> std::string {
    if (r.path != kPushPath) return "{}";
    return first_push.exchange(false) ? answer : "{}";
  });
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", Config(dir, server.Url(""), "")});
  ASSERT_TRUE(agent.WaitForErr("push ok: ", seconds(20))) << agent.Err();
  // Checked while the agent still runs: a descriptor left open on a removed temporary file
  // would still hold its blocks.
  EXPECT_EQ(FreeBlocks(full), free_before);
  EXPECT_EQ(Names(full), std::vector<std::string>{"data.bin"});
  EXPECT_TRUE(ReadFile(target) == old_content) << "the old file was changed";
  EXPECT_EQ(ReadFile(dir.path() + "/scp/ok.txt"), "ok\n");
  const Finished run = StopAgent(agent);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 4u) << run.err;
  const Json acks = Json::parse(OpenBodyText(requests[3], kKey))["deploy_ack"];
  ASSERT_TRUE(acks.is_array() && acks.size() == 2) << acks;
  EXPECT_EQ(acks[0]["deployment_id"], 11);
  EXPECT_EQ(acks[0]["ok"], false);
  EXPECT_FALSE(acks[0].contains("sha256"));
  const std::string error = acks[0].value("error", "");
  EXPECT_NE(error.find("no space left on device"), std::string::npos) << error;
  EXPECT_EQ(acks[1]["ok"], true);
  const std::vector<std::string> want = {
      "agent-scp sync ok: 0 files",
      "scp_deploy: received 2 file(s) from server",
      "scp deploy failed: id=11 " + error,
      "scp deploy ok: id=12 -> " + dir.path() + "/scp",
      "deploy ack confirmed: 2 file(s)",
      "push ok: " + std::to_string(MetricsCount(requests[2])) + " metrics",
      "shutdown"};
  EXPECT_EQ(AfterBanner(run.err), want);
}

// The answers of a busy run: a network push every second, a heartbeat every two, a deployment
// in every answer that acts on one, and a script and two probes in the answers of the metrics
// push and of the pushes it causes (down to the depth limit). Each answer takes a network's
// round trip, so exchanges fill a fair share of the run.
void ServeBusyRun(LoopbackServer& server) {
  // Longer than any pause between the run's exchanges (a network push every second, a
  // heartbeat every two): a server that closed an idle connection just as the agent reused it
  // would fail that exchange, a race of kept-alive connections that Go's client has too.
  server.KeepIdleConnectionsFor(std::chrono::seconds(5));
  constexpr milliseconds kRoundTrip{20};
  LoopbackAnswer health;
  health.body = "ok";
  health.delay = kRoundTrip;
  server.Script("GET", "/health", health);
  const Json deploy = {{"deployment_id", 1},
                       {"rel_path", "bin/run.sh"},
                       {"content_b64", "ZWNobyBoaQo="},
                       {"executable", true}};
  const Json probes = {
      {{"id", 1},
       {"name", "web"},
       {"probe_type", "http"},
       {"run_pending", true},
       {"config", {{"url", server.Url("/health")}}}},
      {{"id", 2},
       {"name", "gateway"},
       {"probe_type", "icmp"},
       {"run_pending", true},
       {"timeout_sec", 1},
       {"config", {{"target", "127.0.0.1"}, {"tcp_fallback_port", server.port()}}}}};
  const std::string work = Json{
      {"scp_deploy", {deploy}},
      {"scripts", {{{"name", "quick"}, {"command", "echo 42"}, {"run_now", true}}}},
      {"probes", probes}}.dump();
  const std::string start = Json{
      {"network_poll_interval_sec", 1},
      {"heartbeat_interval_sec", 2},
      {"scp_deploy", {deploy}}}.dump();
  const std::string deploy_only = Json{{"scp_deploy", {deploy}}}.dump();
  auto directives = [=](const RecordedRequest& r) -> const std::string& {
    static const std::string nothing = "{}";
    if (r.path == kConfigPath) return start;
    if (r.path == kSyncPath) return deploy_only;
    const std::string body = OpenBodyText(r, kKey);
    if (body.find("\"deploy_ack\"") != std::string::npos) return nothing;
    if (body.find("\"push_kind\":\"heartbeat\"") != std::string::npos) return nothing;
    // Metrics, script and probe pushes all carry the cycle's system readings.
    if (body.find("\"cpu.cores\"") != std::string::npos) return work;
    return deploy_only;
  };
  auto handler = [=](const RecordedRequest& r) {
    LoopbackAnswer answer;
    answer.content_type = "application/json";
    answer.body = AnswerBody(kKey, directives(r));
    answer.delay = kRoundTrip;
    return answer;
  };
  server.Handle("GET", kConfigPath, handler);
  server.Handle("POST", kSyncPath, handler);
  server.Handle("POST", kPushPath, handler);
}

struct StopOutcome {
  milliseconds delay{0};
  milliseconds to_shutdown_line{0};
  milliseconds stop_took{0};
  Finished run;
  // What the managed directory holds after the run, by relative path.
  std::map<std::string, std::string> files;
};

std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = std::filesystem::relative(it->path(), root).string();
    files[relative] = it->is_regular_file() ? ReadFile(it->path()) : "";
  }
  return files;
}

// Starts a busy run, sends SIGTERM `delay` after the banner (the stop signals are watched from
// then on) and waits for the end.
StopOutcome StopBusyRunAfter(milliseconds delay) {
  LoopbackServer server;
  ServeBusyRun(server);
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY,
                     {"-config", Config(dir, server.Url(""), "interval_sec: 15\n")});
  StopOutcome outcome;
  outcome.delay = delay;
  if (!agent.WaitForErr("ORVO Agent ", seconds(20))) {
    outcome.run = agent.Wait(seconds(1));
    return outcome;
  }
  std::this_thread::sleep_for(delay);
  const auto signalled = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  // The line is written as the last step before the process returns from its entry.
  agent.WaitForErr(" shutdown\n", seconds(20));
  const auto logged = std::chrono::steady_clock::now();
  outcome.run = agent.Wait(seconds(20));
  outcome.to_shutdown_line = std::chrono::duration_cast<milliseconds>(logged - signalled);
  outcome.stop_took =
      std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - signalled);
  outcome.files = FilesBelow(dir.path() + "/scp");
  return outcome;
}

// Every line a busy run may log; a failed exchange only as a cancellation by the stop.
bool ExpectedBusyRunLine(const std::string& line) {
  static const std::regex kinds[] = {
      std::regex(R"(ORVO Agent 1\.15\.1 starting for .+ \(.*\))"),
      std::regex(R"(install_dir=.+ agent_scp=.+)"),
      std::regex(R"(scp_deploy: received 1 file\(s\) from server)"),
      std::regex(R"(scp deploy ok: id=1 -> .+/scp)"),
      std::regex(R"(deploy ack confirmed: 1 file\(s\))"),
      std::regex(R"(agent-scp sync ok: [01] files)"),
      std::regex(R"((network )?push ok: \d+ metrics)"),
      std::regex(R"(skip nested (scripts|probes) push: depth >= 2)"),
      std::regex(R"((config fetch|agent-scp sync|(push|network push|heartbeat push|push scripts|)"
                 R"(push probes|deploy ack push) error): .*: context canceled)"
                 R"(( \(using local interval_sec=15\))?)"),
      std::regex("shutdown"),
  };
  for (const auto& kind : kinds) {
    if (std::regex_match(line, kind)) return true;
  }
  return false;
}

TEST(Faults, SigtermAtAHundredRandomMomentsOfABusyRunEndsEachRunCleanlyWithinASecond) {
  constexpr int kRuns = 100;
  constexpr int kWorkers = 4;  // runs side by side, each against its own server
  // Start-up with its nested pushes, then the loop's network pushes and heartbeats.
  constexpr int kLatestStopMs = 2500;
  const char* replay = std::getenv("ORVO_STOP_SEED");
  const unsigned seed = replay != nullptr ? static_cast<unsigned>(std::strtoul(replay, nullptr, 10))
                                          : std::random_device{}();
  std::cout << "SIGTERM moments from seed " << seed << " (ORVO_STOP_SEED=" << seed
            << " replays them)" << std::endl;
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> moment(0, kLatestStopMs);
  std::vector<milliseconds> delays;
  for (int i = 0; i < kRuns; ++i) delays.emplace_back(moment(random));

  std::vector<StopOutcome> outcomes(kRuns);
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int i = w; i < kRuns; i += kWorkers) outcomes[i] = StopBusyRunAfter(delays[i]);
    });
  }
  for (auto& worker : workers) worker.join();

  int cancelled_exchanges = 0;
  milliseconds slowest{0};
  milliseconds slowest_line{0};
  for (int i = 0; i < kRuns; ++i) {
    const StopOutcome& o = outcomes[i];
    SCOPED_TRACE("run " + std::to_string(i) + ", SIGTERM " + std::to_string(o.delay.count()) +
                 " ms after the banner");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.err;
    EXPECT_EQ(o.run.term_signal, 0);
    EXPECT_LT(o.to_shutdown_line, seconds(1)) << o.run.err;
    EXPECT_LT(o.stop_took, seconds(1) + kSanitizerExitAllowance) << o.run.err;
    const auto lines = LogMessages(o.run.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "shutdown") << o.run.err;
    for (const auto& line : lines) EXPECT_TRUE(ExpectedBusyRunLine(line)) << line;
    // A deployment is never left half done: the file is whole or absent, no temporary remains.
    auto files = o.files;
    if (files.count("bin/run.sh") != 0) {
      EXPECT_EQ(files["bin/run.sh"], "echo hi\n");
    }
    files.erase("bin/run.sh");
    files.erase("bin");
    EXPECT_TRUE(files.empty()) << files.begin()->first;
    cancelled_exchanges += o.run.err.find("context canceled") != std::string::npos;
    slowest = std::max(slowest, o.stop_took);
    slowest_line = std::max(slowest_line, o.to_shutdown_line);
  }
  std::cout << kRuns << " runs: " << cancelled_exchanges
            << " stopped an exchange in flight; slowest \"shutdown\" " << slowest_line.count()
            << " ms, slowest exit " << slowest.count() << " ms after SIGTERM" << std::endl;
}

}  // namespace
}  // namespace orvo::testkit
