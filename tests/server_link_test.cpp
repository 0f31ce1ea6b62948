// The real binary against a loopback server: the start-up fetch of the agent directives.
#include <signal.h>

#include <gtest/gtest.h>

#include "agent_process.h"
#include "payloadcrypto/payloadcrypto.h"
#include "testing/loopback_server.h"

namespace orvo::testing {
namespace {

using std::chrono::seconds;

constexpr char kKey[] = "AAECAwQFBgcICQoLDA0ODw";

std::string Config(const TempDir& dir, const std::string& server_url, const std::string& extra) {
  return dir.Write("agent.yaml", "server_url: " + server_url + "\n" +
                                     "agent_token: t-42\n" +
                                     "install_dir: " + dir.path() + "\n" +
                                     "agent_scp_dir: " + dir.path() + "/scp\n" + extra);
}

// Runs the agent until the line after the fetch (or its failure) and stops it with SIGTERM.
std::vector<std::string> RunUntilFetched(const std::string& config) {
  AgentProcess agent({"-config", config});
  EXPECT_TRUE(agent.WaitForErr("install_dir=", seconds(10))) << agent.Err();
  // The fetch follows the banner at once; give it time to finish before stopping.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return LogMessages(run.err);
}

TEST(DirectivesFetch, SealedFetchCarriesTokenAndMarkAndAGoodAnswerLogsNothing) {
  LoopbackServer server;
  server.Handle("GET", "/api/monitoring/agent/config", [](const RecordedRequest&) {
    LoopbackAnswer answer;
    answer.content_type = "application/json";
    answer.body = payloadcrypto::EnvelopeText(
        *payloadcrypto::EncryptJSON(kKey, R"({"poll_interval_sec":30})"));
    return answer;
  });
  TempDir dir;
  const auto lines =
      RunUntilFetched(Config(dir, server.Url("/"), std::string("payload_key: ") + kKey + "\n"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2], "shutdown");
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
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
      {"garbage", {.body = "<html>"}, "encrypt_payload: false\ninterval_sec: 20\n",
       "config fetch: invalid character '<' looking for beginning of value "
       "(using local interval_sec=20)"},
      {"plain answer while sealed", {.body = R"({"poll_interval_sec":30})"},
       std::string("payload_key: ") + kKey + "\n",
       "config fetch: encrypted response required: missing or invalid envelope "
       "(using local interval_sec=60)"},
      {"server error", {.status = 502, .body = "upstream\ndown"}, "encrypt_payload: false\n",
       "config fetch: GET /api/monitoring/agent/config failed: 502 Bad Gateway: upstream\\ndown "
       "(using local interval_sec=60)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Script("GET", "/api/monitoring/agent/config", c.answer);
    TempDir dir;
    const auto lines = RunUntilFetched(Config(dir, server.Url(""), c.extra_config));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[2], c.line);
    EXPECT_EQ(lines[3], "shutdown");
  }
}

TEST(DirectivesFetch, FatalConfigurationsSendNothing) {
  LoopbackServer server;
  server.Script("GET", "/api/monitoring/agent/config", {.body = "{}"});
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
    const Finished run = RunAgent({"-config", dir.Write("agent.yaml", c.config)});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(LogMessages(run.err), std::vector<std::string>{c.line});
  }
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace orvo::testing
