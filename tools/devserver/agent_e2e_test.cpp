// The real agent against the development server in this process: the start-up exchanges,
// a push, the directives taking effect (a heartbeat interval), and the page showing the host.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "devserver/agent_run_test_support.h"
#include "devserver/directives_source.h"

namespace orvo::devserver {
namespace {

using Json = nlohmann::json;
using std::chrono::seconds;

bool HasHeartbeat(const std::vector<Json>& lines) {
  for (const auto& line : lines) {
    if (line["request"].is_object() && line["request"].value("push_kind", "") == "heartbeat") {
      return true;
    }
  }
  return false;
}

struct ServerSetup {
  const char* name;
  bool https;
  bool sealed;
};

class AgentAgainstDevserver : public testing::TestWithParam<ServerSetup> {};

TEST_P(AgentAgainstDevserver, PushArrivesDirectivesApplyAndThePageShowsTheHost) {
  const ServerSetup setup = GetParam();
  testkit::TempDir dir;
  // The agent's first heartbeat follows two seconds after the directives of its start-up
  // fetch: proof that it opened and obeyed the answer.
  DirectivesSource directives(dir.Write("directives.yaml", "heartbeat_interval_sec: 2\n"));
  ASSERT_TRUE(directives.Load().ok());
  auto server = InProcessDevserver::Start(dir.path(), directives, setup.https);
  ASSERT_TRUE(server.ok()) << server.error().message;
  const std::string origin = (*server)->origin();
  const std::string log_path = (*server)->log_path();

  testkit::AgentProcess agent =
      StartAgent(dir, **server, AgentSetup{.hostname = "e2e-host", .sealed = setup.sealed});
  ASSERT_TRUE(agent.WaitForErr("push ok: ", seconds(15))) << agent.Err();
  const auto deadline = std::chrono::steady_clock::now() + seconds(10);
  while (!HasHeartbeat(ReadJsonLines(log_path)) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  httplib::Client client(origin);
  if (setup.https) {
    // The certificate file is what a verifying client is pointed at.
    client.set_ca_cert_path((dir.path() + "/cert.pem").c_str());
    client.enable_server_certificate_verification(true);
  }
  const auto page = client.Get("/");
  ASSERT_TRUE(page) << httplib::to_string(page.error());
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("<h2>e2e-host</h2>"), std::string::npos) << page->body;
  EXPECT_NE(page->body.find("<td>cpu.usage_percent</td>"), std::string::npos);

  EXPECT_EQ(StopAgent(agent, seconds(10)).exit_code, 0);
  (*server)->Stop();

  const auto lines = ReadJsonLines(log_path);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0]["endpoint"], "/api/monitoring/agent/config");
  EXPECT_EQ(lines[1]["endpoint"], "/api/monitoring/agent/scripts-sync");
  EXPECT_EQ(lines[2]["endpoint"], "/api/monitoring/agent/push");
  EXPECT_EQ(lines[2]["host"], "e2e-host");
  for (const auto& line : lines) {
    EXPECT_EQ(line["status"], 200) << line.dump();
    EXPECT_EQ(line["sealed"], setup.sealed) << line.dump();
  }
  EXPECT_TRUE(HasHeartbeat(lines)) << "the agent did not act on the directives";

  const std::string mode = setup.sealed ? " sealed" : " plain";
  const std::string text = (*server)->console();
  EXPECT_NE(text.find("push e2e-host" + mode + ": "), std::string::npos) << text;
  EXPECT_NE(text.find("heartbeat e2e-host" + mode + ": 0 readings"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(Setups, AgentAgainstDevserver,
                         testing::Values(ServerSetup{"HttpSealed", false, true},
                                         ServerSetup{"HttpsSealed", true, true},
                                         ServerSetup{"HttpPlain", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvo::devserver
