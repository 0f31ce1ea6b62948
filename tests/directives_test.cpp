// The real binary obeying the server: deployments, script and probe pushes with their depth
// limit, and stops while a script or a probe runs.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent_api.h"
#include "testing/agent_process.h"

namespace orvo::testkit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Json = nlohmann::json;

constexpr char kKey[] = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA";

std::string Config(const TempDir& dir, const std::string& server_url, const std::string& extra) {
  return dir.Write("agent.yaml", "server_url: " + server_url + "\n" + "agent_token: t\n" +
                                     "payload_key: " + kKey + "\n" + "install_dir: " + dir.path() +
                                     "\n" + "agent_scp_dir: " + dir.path() + "/scp\n" + extra);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// What kind of exchange a recorded request is.
enum class Kind { kFetch, kSync, kMetrics, kHeartbeat, kNetwork, kScripts, kProbes, kAcks };

Kind KindOf(const RecordedRequest& r, const Json& body) {
  if (r.method == "GET") return Kind::kFetch;
  if (r.path == "/api/monitoring/agent/scripts-sync") return Kind::kSync;
  if (body.contains("deploy_ack")) return Kind::kAcks;
  if (body.contains("script_results")) return Kind::kScripts;
  if (body.contains("probe_acks")) return Kind::kProbes;
  if (body.value("push_kind", "") == "heartbeat") return Kind::kHeartbeat;
  for (const auto& m : body["metrics"]) {
    if (m["key"] == "cpu.cores") return Kind::kMetrics;
  }
  return Kind::kNetwork;
}

struct Exchange {
  Kind kind;
  Json body;
};

std::vector<Exchange> Exchanges(const LoopbackServer& server) {
  std::vector<Exchange> out;
  for (const auto& r : server.Requests()) {
    Json body = r.body.empty() ? Json::object() : Json::parse(OpenBodyText(r, kKey));
    out.push_back({KindOf(r, body), std::move(body)});
  }
  return out;
}

int Count(const std::vector<Exchange>& all, Kind kind) {
  int n = 0;
  for (const auto& e : all) n += e.kind == kind;
  return n;
}

const Json kRunNowScript = {{"name", "answer"}, {"command", "echo 42"}, {"run_now", true}};

TEST(Directives, DeploymentsAndScriptPushesFollowTheAnswerDownToTheDepthLimit) {
  LoopbackServer server;
  std::atomic<bool> first_metrics{true};
  ServeAgentApi(server, kKey, [&](const RecordedRequest& r) -> std::string {
    if (r.path != "/api/monitoring/agent/push") return "{}";
    const Json body = Json::parse(OpenBodyText(r, kKey));
    const Kind kind = KindOf(r, body);
    if (kind == Kind::kScripts) return Json{{"scripts", {kRunNowScript}}}.dump();
    if (kind == Kind::kMetrics && first_metrics.exchange(false)) {
      return Json{{"scp_deploy",
                   {{{"deployment_id", 7},
                     {"rel_path", "bin\\x.sh"},
                     {"content_b64", "ZWNobyBoaQo="},
                     {"executable", true}}}},
                  {"scripts", {kRunNowScript}}}
          .dump();
    }
    return "{}";
  });
  TempDir dir;
  const StoppedRun run = RunAgentUntil(
      ORVO_AGENT_BINARY, {"-config", Config(dir, server.Url(""), "")}, "push ok: ", seconds(20));
  ASSERT_TRUE(run.reached) << run.err;
  EXPECT_EQ(run.exit_code, 0);

  const std::string written = dir.path() + "/scp/bin/x.sh";
  EXPECT_EQ(ReadFile(written), "echo hi\n");
  struct stat st;
  ASSERT_EQ(stat(written.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);

  const auto all = Exchanges(server);
  std::vector<Kind> kinds;
  for (const auto& e : all) kinds.push_back(e.kind);
  EXPECT_EQ(kinds, (std::vector<Kind>{Kind::kFetch, Kind::kSync, Kind::kMetrics, Kind::kAcks,
                                      Kind::kScripts, Kind::kScripts}));
  const Json& metrics = all[2].body["metrics"];
  EXPECT_EQ(all[3].body["deploy_ack"],
            Json::parse(R"([{"deployment_id":7,"ok":true,"sha256":)"
                        R"("ab08508fdf5ca4da5c4995987bc41c56c048aaa5eeb046417ae4049b7d40286e"}])"));
  EXPECT_TRUE(all[3].body["metrics"].empty());
  for (int i : {4, 5}) {
    // The cycle's readings, unchanged, then the script's own reading.
    const Json& sent = all[i].body["metrics"];
    ASSERT_EQ(sent.size(), metrics.size() + 1);
    EXPECT_EQ(Json(std::vector<Json>(sent.begin(), sent.end() - 1)), metrics);
    EXPECT_EQ(sent.back()["key"], "custom.answer");
    EXPECT_EQ(sent.back()["value"], 42);
    EXPECT_EQ(all[i].body["script_results"], Json::parse(R"([{"name":"answer","ok":true}])"));
  }

  const auto lines = LogMessages(run.err);
  const std::vector<std::string> want = {"agent-scp sync ok: 0 files",
                                         "scp_deploy: received 1 file(s) from server",
                                         "scp deploy ok: id=7 -> " + dir.path() + "/scp",
                                         "deploy ack confirmed: 1 file(s)",
                                         "skip nested scripts push: depth >= 2",
                                         "push ok: " + std::to_string(metrics.size()) + " metrics",
                                         "shutdown"};
  ASSERT_EQ(lines.size(), want.size() + 2) << run.err;
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()), want);
}

TEST(Directives, FetchAndSyncAnswersDeployButAHeartbeatAnswerDoesNot) {
  LoopbackServer server;
  auto deploy = [](const char* name) {
    return Json{
        {"scp_deploy", {{{"deployment_id", 1}, {"rel_path", name}, {"content_b64", "eA=="}}}}}
        .dump();
  };
  ServeAgentApi(server, kKey, [&](const RecordedRequest& r) -> std::string {
    if (r.method == "GET") return deploy("from-fetch.txt");
    if (r.path == "/api/monitoring/agent/scripts-sync") return deploy("from-sync.txt");
    const Json body = Json::parse(OpenBodyText(r, kKey));
    if (KindOf(r, body) == Kind::kHeartbeat) return deploy("from-heartbeat.txt");
    return "{}";
  });
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY,
                     {"-config", Config(dir, server.Url(""), "heartbeat_interval_sec: 2\n")});
  ASSERT_TRUE(agent.WaitForErr("push ok: ", seconds(20))) << agent.Err();
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (Count(Exchanges(server), Kind::kHeartbeat) < 1 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(50));
  }
  std::this_thread::sleep_for(milliseconds(200));
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_GE(Count(Exchanges(server), Kind::kHeartbeat), 1);
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/scp/from-fetch.txt"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() + "/scp/from-sync.txt"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/scp/from-heartbeat.txt"));
  EXPECT_EQ(Count(Exchanges(server), Kind::kAcks), 2);
}

TEST(Directives, AStopLetsARunningScriptFinishThenShutsDown) {
  LoopbackServer server;
  TempDir dir;
  const std::string started = dir.path() + "/started";
  const std::string done = dir.path() + "/done";
  const Json script = {{"name", "slow"},
                       {"command", "touch " + started + "; sleep 1; touch " + done + "; echo 1"},
                       {"run_now", true}};
  std::atomic<bool> first{true};
  ServeAgentApi(server, kKey, [&](const RecordedRequest& r) -> std::string {
    if (r.path != "/api/monitoring/agent/push") return "{}";
    return first.exchange(false) ? Json{{"scripts", {script}}}.dump() : "{}";
  });
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", Config(dir, server.Url(""), "")});
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(std::filesystem::exists(started)) << agent.Err();
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_TRUE(std::filesystem::exists(done)) << "the script was cut short";
  const auto lines = LogMessages(run.err);
  ASSERT_GE(lines.size(), 3u);
  // The script's results cannot be sent any more: the exchange is abandoned at once.
  EXPECT_EQ(lines[lines.size() - 3], "push scripts error: Post \"" +
                                         server.Url("/api/monitoring/agent/push") +
                                         "\": context canceled");
  EXPECT_EQ(lines[lines.size() - 2].rfind("push ok: ", 0), 0u);
  EXPECT_EQ(lines.back(), "shutdown");
}

Json HttpProbe(const std::string& url) {
  return {{"id", 5}, {"name", "Local API"}, {"probe_type", "http"}, {"config", {{"url", url}}}};
}

TEST(Directives, AProbeRunsOnceAndIsPushedWithItsAcknowledgement) {
  LoopbackServer server;
  LoopbackAnswer health;
  health.body = "ok";
  server.Script("GET", "/health", health);
  const Json probes = {{"probes", {HttpProbe(server.Url("/health"))}}};
  ServeAgentApi(server, kKey, [&](const RecordedRequest& r) -> std::string {
    // Every push answer repeats the list; the probe ran just now, so it is not due again.
    return r.path == "/api/monitoring/agent/push" ? probes.dump() : "{}";
  });
  TempDir dir;
  const StoppedRun run = RunAgentUntil(
      ORVO_AGENT_BINARY, {"-config", Config(dir, server.Url(""), "")}, "push ok: ", seconds(20));
  ASSERT_TRUE(run.reached) << run.err;
  EXPECT_EQ(run.exit_code, 0);

  const auto all = Exchanges(server);
  ASSERT_EQ(Count(all, Kind::kProbes), 1);
  Json metrics_push, probe_push;
  for (const auto& e : all) {
    if (e.kind == Kind::kMetrics) metrics_push = e.body;
    if (e.kind == Kind::kProbes) probe_push = e.body;
  }
  EXPECT_EQ(probe_push["probe_acks"], Json::parse(R"([{"id":5,"ok":true}])"));
  const Json& sent = probe_push["metrics"];
  const size_t base = metrics_push["metrics"].size();
  ASSERT_EQ(sent.size(), base + 3);
  EXPECT_EQ(sent[base]["key"], "probe.local_api.up");
  EXPECT_EQ(sent[base]["value"], 1);
  EXPECT_EQ(sent[base + 1]["key"], "probe.local_api.latency_ms");
  EXPECT_EQ(sent[base + 2]["key"], "probe.local_api.http_status");
  EXPECT_EQ(sent[base + 2]["value"], 200);
}

TEST(Directives, AStopEndsASlowProbeAtOnce) {
  LoopbackServer server;
  LoopbackAnswer slow;
  slow.delay = seconds(30);
  server.Script("GET", "/slow", slow);
  Json probe = HttpProbe(server.Url("/slow"));
  probe["timeout_sec"] = 60;
  std::atomic<bool> first{true};
  ServeAgentApi(server, kKey, [&](const RecordedRequest& r) -> std::string {
    if (r.path != "/api/monitoring/agent/push") return "{}";
    return first.exchange(false) ? Json{{"probes", {probe}}}.dump() : "{}";
  });
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", Config(dir, server.Url(""), "")});
  const auto deadline = std::chrono::steady_clock::now() + seconds(20);
  auto probed = [&] {
    for (const auto& r : server.Requests()) {
      if (r.path == "/slow") return true;
    }
    return false;
  };
  while (!probed() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_TRUE(probed()) << agent.Err();
  const auto stopped = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, seconds(1));
  EXPECT_EQ(run.exit_code, 0);
  const auto lines = LogMessages(run.err);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 3].rfind("push probes error: ", 0), 0u) << run.err;
  EXPECT_EQ(lines.back(), "shutdown");
}

}  // namespace
}  // namespace orvo::testkit
