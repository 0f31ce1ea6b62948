// The real binary against a loopback server: the start-up fetch of the agent directives.

#include <thread>

#include <gtest/gtest.h>

#include "agent_api.h"
#include "testing/agent_process.h"

namespace orvo::testkit {
namespace {

using std::chrono::seconds;

constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODw";

LoopbackAnswer Answer(int status, std::string body) {
  LoopbackAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  return answer;
}

std::string Config(const TempDir& dir, const std::string& server_url, const std::string& extra) {
  return dir.Write("agent.yaml", "server_url: " + server_url + "\n" + "agent_token: t-42\n" +
                                     "install_dir: " + dir.path() + "\n" +
                                     "agent_scp_dir: " + dir.path() + "/scp\n" + extra);
}

// Runs the agent through its first metrics push and stops it with SIGTERM.
std::vector<std::string> RunThroughFirstPush(const std::string& config) {
  const StoppedRun run =
      RunAgentUntil(ORVO_AGENT_BINARY, {"-config", config}, "push ", seconds(10));
  EXPECT_TRUE(run.reached) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return LogMessages(run.err);
}

TEST(DirectivesFetch, SealedFetchCarriesTokenAndMarkAndAGoodAnswerLogsNothing) {
  LoopbackServer server;
  ServeAgentApi(server, kKey, [](const RecordedRequest&) { return R"({"poll_interval_sec":30})"; });
  TempDir dir;
  const auto lines =
      RunThroughFirstPush(Config(dir, server.Url("/"), std::string("payload_key: ") + kKey + "\n"));
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[2], "agent-scp sync ok: 0 files");
  const auto requests = server.Requests();
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/api/monitoring/agent/config");
  EXPECT_EQ(requests[0].Header("X-Orvo-Agent-Token"), "t-42");
  EXPECT_EQ(requests[0].Header("X-Orvo-Payload-Enc"), "v1");
  EXPECT_EQ(requests[0].body, "");
}

TEST(DirectivesFetch, AFailedFetchIsOneLineWithTheLocalInterval) {
  const struct {
    const char* name;
    LoopbackAnswer answer;
    std::string extra_config;
    std::string line;
  } cases[] = {
      {"garbage", Answer(200, "<html>"), "encrypt_payload: false\ninterval_sec: 20\n",
       "config fetch: invalid character '<' looking for beginning of value "
       "(using local interval_sec=20)"},
      {"plain answer while sealed", Answer(200, R"({"poll_interval_sec":30})"),
       std::string("payload_key: ") + kKey + "\n",
       "config fetch: encrypted response required: missing or invalid envelope "
       "(using local interval_sec=60)"},
      {"server error", Answer(502, "upstream\ndown"), "encrypt_payload: false\n",
       "config fetch: GET /api/monitoring/agent/config failed: 502 Bad Gateway: upstream\\ndown "
       "(using local interval_sec=60)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Script("GET", "/api/monitoring/agent/config", c.answer);
    TempDir dir;
    const auto lines = RunThroughFirstPush(Config(dir, server.Url(""), c.extra_config));
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[2], c.line);
  }
}

TEST(DirectivesFetch, FatalConfigurationsSendNothing) {
  LoopbackServer server;
  ServeAgentApi(server, "", [](const RecordedRequest&) { return "{}"; });
  TempDir dir;
  const struct {
    std::string config;
    std::string line;
  } cases[] = {
      {"server_url: " + server.Url("") + "\npayload_key: " + kKey + "\n",
       "server_url and agent_token are required in config"},
      {"server_url: " + server.Url("") + "\nagent_token: t\n",
       "encrypt_payload requires payload_key in config"},
  };
  for (const auto& c : cases) {
    const Finished run =
        RunAgent(ORVO_AGENT_BINARY, {"-config", dir.Write("agent.yaml", c.config)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{c.line});
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace orvo::testkit
