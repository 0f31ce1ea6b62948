// The real binary running against the agent API: start-up order, push bodies, the timers,
// and a stop while an exchange hangs.
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "agent_api.h"
#include "testing/agent_process.h"

namespace orvo::testkit {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr char kKey[] = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA";

std::string Config(const TempDir& dir, const std::string& server_url, const std::string& extra) {
  return dir.Write("agent.yaml", "server_url: " + server_url + "\n" + "agent_token: t-7\n" +
                                     "payload_key: " + kKey + "\n" + "hostname: e2e-host\n" +
                                     "install_dir: " + dir.path() + "\n" +
                                     "agent_scp_dir: " + dir.path() + "/scp\n" + extra);
}

std::vector<std::string> Keys(const nlohmann::json& body) {
  std::vector<std::string> keys;
  for (const auto& reading : body["metrics"]) keys.push_back(reading["key"]);
  return keys;
}

bool IsNetworkPush(const nlohmann::json& body) {
  const auto keys = Keys(body);
  if (keys.empty()) return false;
  for (const auto& key : keys) {
    if (key.rfind("net.", 0) != 0) return false;
  }
  return true;
}

std::vector<RecordedRequest> Pushes(const LoopbackServer& server) {
  std::vector<RecordedRequest> pushes;
  for (auto& r : server.Requests()) {
    if (r.path == "/api/monitoring/agent/push") pushes.push_back(r);
  }
  return pushes;
}

TEST(RunningAgent, StartsWithFetchSyncAndPushInThatOrderWithExactBodies) {
  LoopbackServer server;
  ServeAgentApi(server, kKey, [](const RecordedRequest&) { return "{}"; });
  TempDir dir;
  const std::string config = Config(dir, server.Url(""), "");
  // A runnable file already in the managed directory is reported by the first sync.
  std::filesystem::create_directories(dir.path() + "/scp/sub");
  const std::string script = dir.path() + "/scp/sub/run.sh";
  std::ofstream(script) << "echo hi\n";
  chmod(script.c_str(), 0644);

  const StoppedRun run =
      RunAgentUntil(ORVO_AGENT_BINARY, {"-config", config}, "push ok: ", seconds(10));
  ASSERT_TRUE(run.reached) << run.err;
  EXPECT_EQ(run.exit_code, 0);

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method + " " + requests[0].path, "GET /api/monitoring/agent/config");
  EXPECT_EQ(requests[1].method + " " + requests[1].path, "POST /api/monitoring/agent/scripts-sync");
  EXPECT_EQ(requests[2].method + " " + requests[2].path, "POST /api/monitoring/agent/push");

  const std::string sync = OpenBodyText(requests[1], kKey);
  struct stat st;
  ASSERT_EQ(stat(script.c_str(), &st), 0);
  EXPECT_EQ(sync, "{\"install_dir\":\"" + dir.path() +
                      "\",\"scripts\":[{\"mod_time\":" + std::to_string(st.st_mtime) +
                      ",\"name\":\"run.sh\",\"rel_path\":\"sub/run.sh\",\"sha256\":"
                      "\"ab08508fdf5ca4da5c4995987bc41c56c048aaa5eeb046417ae4049b7d40286e\","
                      "\"size\":8}]}");

  const std::string push = OpenBodyText(requests[2], kKey);
  // Members in their fixed order, no white space.
  const std::vector<std::string> order = {
      "{\"hostname\":\"e2e-host\"",   "\"os_family\":", "\"os_version\":", "\"arch\":",
      "\"agent_version\":\"1.15.1\"", "\"metrics\":[{"};
  size_t at = 0;
  for (const auto& piece : order) {
    const size_t found = push.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " in " << push;
    at = found + piece.size();
  }
  EXPECT_EQ(push.find(' '), std::string::npos);
  EXPECT_EQ(push.find("push_kind"), std::string::npos);

  const auto body = nlohmann::json::parse(push);
  const auto keys = Keys(body);
  const std::vector<std::string> head = {
      "cpu.usage_percent", "cpu.cores",          "cpu.load1",       "cpu.load5",
      "cpu.load15",        "mem.usage_percent",  "mem.used_bytes",  "mem.total_bytes",
      "mem.swap_percent",  "disk.usage_percent", "disk.used_bytes", "disk.total_bytes"};
  const std::vector<std::string> tail = {"system.uptime_seconds", "host.boot_time",
                                         "system.processes"};
  ASSERT_GE(keys.size(), head.size() + tail.size());
  EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + head.size()), head);
  EXPECT_EQ(std::vector<std::string>(keys.end() - tail.size(), keys.end()), tail);
  for (size_t i = head.size(); i < keys.size() - tail.size(); ++i) {
    EXPECT_EQ(keys[i].rfind("net.", 0), 0u) << keys[i];
  }
  const std::string ts = body["metrics"][0]["ts"];
  ASSERT_EQ(ts.size(), 20u);
  EXPECT_EQ(ts.back(), 'Z');
  for (const auto& reading : body["metrics"]) EXPECT_EQ(reading["ts"], ts);

  const auto lines = LogMessages(run.err);
  ASSERT_EQ(lines.size(), 5u) << run.err;
  EXPECT_EQ(lines[2], "agent-scp sync ok: 1 files");
  EXPECT_EQ(lines[3], "push ok: " + std::to_string(keys.size()) + " metrics");
  EXPECT_EQ(lines[4], "shutdown");
}

TEST(RunningAgent, NetworkPushesFollowTheServersIntervalEverySecond) {
  // The fetch answers the interval, so the loop's first network timer already uses it.
  LoopbackServer server;
  ServeAgentApi(server, kKey,
                [](const RecordedRequest&) { return R"({"network_poll_interval_sec":1})"; });
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY,
                     {"-config", Config(dir, server.Url(""), "interval_sec: 60\n")});
  ASSERT_TRUE(agent.WaitForErr("push ok: ", seconds(10))) << agent.Err();
  std::this_thread::sleep_for(milliseconds(3500));
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_EQ(run.exit_code, 0);

  int network_pushes = 0;
  for (const auto& push : Pushes(server)) {
    const auto body = nlohmann::json::parse(OpenBodyText(push, kKey));
    if (!IsNetworkPush(body)) continue;
    ++network_pushes;
    EXPECT_FALSE(body.contains("push_kind"));
  }
  EXPECT_GE(network_pushes, 2);
  EXPECT_LE(network_pushes, 4);
  int logged = 0;
  for (const auto& line : LogMessages(run.err)) logged += line.rfind("network push ok: ", 0) == 0;
  EXPECT_EQ(logged, network_pushes);
}

TEST(RunningAgent, HeartbeatsEveryTwoSecondsUntilTheServerSwitchesThemOff) {
  LoopbackServer server;
  std::atomic<int> heartbeats_answered{0};
  ServeAgentApi(server, kKey, [&](const RecordedRequest& r) -> std::string {
    if (r.path != "/api/monitoring/agent/push") return "{}";
    const auto body = OpenBodyText(r, kKey);
    if (body.find("\"push_kind\":\"heartbeat\"") == std::string::npos) return "{}";
    // The second heartbeat's answer switches them off.
    return ++heartbeats_answered >= 2 ? R"({"heartbeat_interval_sec":0})" : "{}";
  });
  TempDir dir;
  AgentProcess agent(
      ORVO_AGENT_BINARY,
      {"-config", Config(dir, server.Url(""), "interval_sec: 60\nheartbeat_interval_sec: 2\n")});
  ASSERT_TRUE(agent.WaitForErr("push ok: ", seconds(10))) << agent.Err();
  std::this_thread::sleep_for(milliseconds(7500));
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_EQ(run.exit_code, 0);

  std::vector<nlohmann::json> beats;
  for (const auto& push : Pushes(server)) {
    auto body = nlohmann::json::parse(OpenBodyText(push, kKey));
    if (body.value("push_kind", "") == "heartbeat") beats.push_back(std::move(body));
  }
  ASSERT_EQ(beats.size(), 2u);
  for (const auto& beat : beats) {
    EXPECT_TRUE(beat["metrics"].is_array() && beat["metrics"].empty());
    EXPECT_FALSE(beat.contains("net_iface_ips"));
    EXPECT_EQ(beat["hostname"], "e2e-host");
  }
  // No log line on a successful heartbeat.
  for (const auto& line : LogMessages(run.err))
    EXPECT_EQ(line.find("heartbeat"), std::string::npos);
}

TEST(RunningAgent, StopsAtOnceWhileAnExchangeHangs) {
  LoopbackServer server;
  ServeAgentApi(server, kKey, [](const RecordedRequest&) { return "{}"; });
  LoopbackAnswer hang;
  hang.delay = seconds(30);
  hang.body = "{}";
  server.Script("POST", "/api/monitoring/agent/push", hang);
  TempDir dir;
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", Config(dir, server.Url(""), "")});
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (Pushes(server).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  ASSERT_FALSE(Pushes(server).empty()) << agent.Err();
  const auto started = std::chrono::steady_clock::now();
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(1));
  EXPECT_EQ(run.exit_code, 0);
  const auto lines = LogMessages(run.err);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(
      lines[lines.size() - 2],
      "push error: Post \"" + server.Url("/api/monitoring/agent/push") + "\": context canceled");
  EXPECT_EQ(lines.back(), "shutdown");
}

}  // namespace
}  // namespace orvo::testkit
