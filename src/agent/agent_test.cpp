// The push cycles with a fake system reader and a fake clock against a loopback server: the
// bodies byte for byte and what each cycle does with its answer.
#include "agent/agent.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/fake_agent_services.h"
#include "testing/fake_process_runner.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

namespace orvo::agent {
namespace {

using testkit::LoopbackAnswer;
using testkit::LoopbackServer;

class PushCycles : public testing::Test {
 protected:
  PushCycles() {
    processes_.answer = testkit::FakeProcessRunner::NotStarted("no processes in this test");
    config_.ServerURL = server_.Url("");
    config_.AgentToken = "t";
    config_.EncryptPayload = false;
    config_.InstallDir = "/opt/orvo-agent";
    config_.AgentScpDir = scp_dir_.path();
    for (const char* path : {"/api/monitoring/agent/push", "/api/monitoring/agent/scripts-sync"}) {
      LoopbackAnswer answer;
      answer.body = "{}";
      server_.Script("POST", path, answer);
    }
  }

  Agent MakeAgent(DirectiveEffects effects = {}) {
    return fakes_.MakeAgent(config_, client_, processes_, std::move(effects));
  }

  std::vector<testkit::RecordedRequest> Pushes() const {
    std::vector<testkit::RecordedRequest> pushes;
    for (auto& r : server_.Requests()) {
      if (r.path == "/api/monitoring/agent/push") pushes.push_back(r);
    }
    return pushes;
  }

  LoopbackServer server_;
  testkit::TempDir scp_dir_{"orvo-agent-test"};
  config::Config config_;
  client::Client client_{client::ClientSettings{
      .ServerURL = server_.Url(""), .AgentToken = "t", .PayloadKey = "", .EncryptPayload = false}};
  testkit::FakeAgentServices fakes_;
  testkit::FakeProcessRunner processes_;
};

TEST_F(PushCycles, MetricsPushSendsTheBodyByteForByteAfterTheInventorySync) {
  Agent agent = MakeAgent();
  agent.pushMetrics();

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/monitoring/agent/scripts-sync");
  EXPECT_EQ(requests[0].body, R"({"install_dir":"/opt/orvo-agent","scripts":[]})");
  const std::string ts = R"(,"ts":"2023-11-14T22:13:20Z"})";
  EXPECT_EQ(requests[1].body,
            R"({"hostname":"fake-host","ip_address":"10.0.0.7",)"
            R"("net_iface_ips":{"eth0":"10.0.0.7"},"os_family":"debian","os_version":"12",)"
            R"("arch":")" +
                std::string(platform::kArch) +
                R"(","agent_version":"1.15.1","metrics":[)"
                R"({"key":"cpu.usage_percent","value":12.5)" +
                ts + R"(,{"key":"cpu.cores","value":8)" + ts +
                R"(,{"key":"cpu.load1","value":0.5)" + ts + R"(,{"key":"cpu.load5","value":0.75)" +
                ts + R"(,{"key":"cpu.load15","value":1.25)" + ts +
                R"(,{"key":"mem.usage_percent","value":25)" + ts +
                R"(,{"key":"mem.used_bytes","value":4000000000)" + ts +
                R"(,{"key":"mem.total_bytes","value":16000000000)" + ts +
                R"(,{"key":"mem.swap_percent","value":25)" + ts +
                R"(,{"key":"disk.usage_percent","value":21.05)" + ts +
                R"(,{"key":"disk.used_bytes","value":100000000000)" + ts +
                R"(,{"key":"disk.total_bytes","value":500000000000)" + ts +
                R"(,{"key":"net.if.eth0.bytes_sent_rate","value":0)" + ts +
                R"(,{"key":"net.if.eth0.bytes_recv_rate","value":0)" + ts +
                R"(,{"key":"system.uptime_seconds","value":86400)" + ts +
                R"(,{"key":"host.boot_time","value":1699913600)" + ts +
                R"(,{"key":"system.processes","value":321)" + ts + "]}");
  EXPECT_NE(fakes_.log_text.str().find(" agent-scp sync ok: 0 files\n"), std::string::npos)
      << fakes_.log_text.str();
  EXPECT_NE(fakes_.log_text.str().find(" push ok: 17 metrics\n"), std::string::npos)
      << fakes_.log_text.str();

  // The sync succeeded, so the next metrics push within the sync interval skips it.
  fakes_.clock.Advance(std::chrono::seconds(60));
  agent.pushMetrics();
  EXPECT_EQ(server_.Requests().size(), 3u);
  EXPECT_EQ(Pushes().size(), 2u);
}

TEST_F(PushCycles, HeartbeatCarriesItsKindAndNoReadingsAndOnlyItsIntervalsAreTaken) {
  LoopbackAnswer answer;
  answer.body = R"({"heartbeat_interval_sec":1,"poll_interval_sec":30,)"
                R"("scp_deploy":[{"deployment_id":1,"rel_path":"x.sh","content_b64":"eA=="}]})";
  server_.Script("POST", "/api/monitoring/agent/push", answer);
  Agent agent = MakeAgent();
  agent.pushHeartbeat();
  const auto pushes = Pushes();
  ASSERT_EQ(pushes.size(), 1u);
  EXPECT_EQ(pushes[0].body,
            R"({"push_kind":"heartbeat","hostname":"fake-host","ip_address":"10.0.0.7",)"
            R"("os_family":"debian","os_version":"12","arch":")" +
                std::string(platform::kArch) + R"(","agent_version":"1.15.1","metrics":[]})");
  EXPECT_EQ(agent.intervals().Current().heartbeat, 2);
  EXPECT_EQ(agent.intervals().Current().metrics, 30);
  EXPECT_FALSE(std::filesystem::exists(scp_dir_.path() + "/x.sh"));
  EXPECT_EQ(fakes_.log_text.str(), "");
}

TEST_F(PushCycles, NetworkPushWithoutReadingsSendsNothingAndLogsNothing) {
  fakes_.reader.net_counters_fail = true;
  Agent agent = MakeAgent();
  agent.pushNetwork();
  EXPECT_TRUE(server_.Requests().empty());
  EXPECT_EQ(fakes_.log_text.str(), "");
}

TEST_F(PushCycles, DirectiveEffectsStandInForDeploymentsProbesAndFileHashes) {
  std::vector<std::string> deployed_dirs;
  std::vector<std::string> probed;
  std::vector<std::string> hashed;
  DirectiveEffects effects;
  effects.deployFiles = [&](std::string_view dir, std::span<const nlohmann::json> items) {
    deployed_dirs.emplace_back(dir);
    std::vector<agentscp::DeployAck> acks;
    for (const auto& item : items) {
      acks.push_back({.DeploymentID = item.value("deployment_id", 0),
                      .OK = false,
                      .Error = "fake deploy",
                      .SHA256 = ""});
    }
    return acks;
  };
  effects.runProbe = [&](const platform::StopToken&, const probes::Definition& definition) {
    probed.push_back(definition.Name);
    probes::ProbeOutcome outcome;
    outcome.error = "fake probe";
    return outcome;
  };
  effects.hashFile = [&](const std::string& path) -> Result<std::string> {
    hashed.push_back(path);
    return std::string(64, 'f');
  };
  Agent agent = MakeAgent(std::move(effects));

  auto directives = nlohmann::json::parse(R"({
      "scp_deploy": [{"deployment_id": 9, "rel_path": "x.sh", "content_b64": "eA=="}],
      "scripts": [{"name": "h", "command": "/etc/hostname", "output_type": "file_hash",
                   "run_now": true}],
      "probes": [{"id": 4, "name": "gw", "probe_type": "icmp", "config": {"target": "x"}}]})");
  agent.handleDirectives(&directives, {}, 0);

  EXPECT_EQ(deployed_dirs, std::vector<std::string>{scp_dir_.path()});
  EXPECT_EQ(probed, std::vector<std::string>{"gw"});
  EXPECT_EQ(hashed, std::vector<std::string>{"/etc/hostname"});
  EXPECT_TRUE(std::filesystem::is_empty(scp_dir_.path()));
  // What the fakes gave is what the server hears: acknowledgement, script reading, probe ack.
  const auto pushes = Pushes();
  ASSERT_EQ(pushes.size(), 3u);
  EXPECT_NE(
      pushes[0].body.find(R"("deploy_ack":[{"deployment_id":9,"ok":false,"error":"fake deploy")"),
      std::string::npos)
      << pushes[0].body;
  EXPECT_NE(pushes[1].body.find(R"({"key":"custom.h","value_text":")" + std::string(64, 'f')),
            std::string::npos)
      << pushes[1].body;
  EXPECT_NE(pushes[2].body.find(R"("probe_acks":[{"id":4,"ok":false,"error":"fake probe"}])"),
            std::string::npos)
      << pushes[2].body;
}

}  // namespace
}  // namespace orvo::agent
