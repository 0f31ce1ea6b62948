// The answer reader keeps only what the agent reads: the agent does exactly the same with what
// is kept as with the whole answer, and an answer far larger than its whole value would allow
// reaches it.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "encoding/answer.h"
#include "encoding/directives.h"
#include "probes/http_probe.h"
#include "probes/reachability.h"
#include "testing/fake_agent_services.h"
#include "testing/fake_process_runner.h"
#include "testing/loopback_server.h"
#include "testing/temp_dir.h"

namespace orvo::agent {
namespace {

using Json = nlohmann::json;
using testkit::LoopbackAnswer;
using testkit::LoopbackServer;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

// Every run the fake was asked for (every script prints 1): its arguments and its timeout.
std::vector<std::string> Runs(const testkit::FakeProcessRunner& processes) {
  std::vector<std::string> runs;
  for (const platform::ProcessSpec& spec : processes.specs) {
    std::string line;
    for (const std::string& argument : spec.argv) line += argument + "|";
    runs.push_back(line + std::to_string(spec.timeout.count()));
  }
  return runs;
}

// What the agent did with one answer, as seen from outside it.
struct Conduct {
  std::string log;
  std::vector<std::string> pushes;
  std::vector<std::string> files;  // path, mode and content of each file deployed
  std::vector<std::string> scripts;
  std::vector<std::string> hashed;
  std::vector<std::string> probes;  // what each probe was given and, for HTTP, its outcome
  std::vector<std::string> probe_requests;
  std::int64_t intervals[3];

  bool operator==(const Conduct&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Conduct& c) {
  out << "log:\n" << c.log << "pushes:\n";
  for (const auto& p : c.pushes) out << "  " << p << "\n";
  for (const auto* list : {&c.files, &c.scripts, &c.hashed, &c.probes, &c.probe_requests}) {
    out << "--\n";
    for (const auto& item : *list) out << "  " << item << "\n";
  }
  return out << "intervals " << c.intervals[0] << " " << c.intervals[1] << " " << c.intervals[2];
}

class AnswerReading : public testing::Test {
 protected:
  AnswerReading() {
    LoopbackAnswer status;
    status.body = R"({"a":[1,{"v":"7"}],"ok":"ready"})";
    status.content_type = "application/json";
    status.headers = {{"X-Ver", " 2 "}};
    probe_server_.Script("GET", "/status", status);
    probe_server_.Script("POST", "/status", status);
    LoopbackAnswer failing = status;
    failing.status = 503;
    probe_server_.Script("GET", "/failing", failing);
  }

  // The answer text with the probe server's address put in.
  std::string Answer(const std::string& text) const {
    return Replaced(text, "PROBED", probe_server_.Url(""));
  }

  // A fresh agent handles the directives at depth 0.
  Conduct Act(Json directives) {
    const testkit::TempDir scratch{"orvo-answer-reading"};
    const std::string& scp_dir = scratch.path();
    LoopbackServer server;
    LoopbackAnswer empty;
    empty.body = "{}";
    server.Script("POST", "/api/monitoring/agent/push", empty);
    config::Config config;
    config.ServerURL = server.Url("");
    config.AgentToken = "t";
    config.EncryptPayload = false;
    config.AgentScpDir = scp_dir;
    client::Client client(client::ClientSettings{.ServerURL = config.ServerURL,
                                                 .AgentToken = "t",
                                                 .PayloadKey = "",
                                                 .EncryptPayload = false});
    testkit::FakeAgentServices fakes;
    testkit::FakeProcessRunner processes;
    Conduct conduct{};
    DirectiveEffects effects;
    effects.hashFile = [&](const std::string& path) -> Result<std::string> {
      conduct.hashed.push_back(path);
      return std::string(64, 'e');
    };
    effects.runProbe = [&](const platform::StopToken& stop, const probes::Definition& d) {
      std::ostringstream seen;
      seen << d.ID << "|" << d.Name << "|" << d.ProbeType << "|" << d.IntervalSec << "|"
           << d.TimeoutSec << "|" << d.RunPending;
      probes::ProbeOutcome outcome;
      if (d.ProbeType == "icmp") {
        const probes::ReachabilityPlan plan = probes::planReachability(d.Config);
        seen << "|" << plan.target << "|" << plan.port << "|" << plan.ping;
        outcome.error = "not pinged";
      } else {
        outcome = probes::runHTTP(stop, d.Config, std::chrono::seconds(5), fakes.clock);
        seen << "|" << outcome.up << "|" << outcome.httpStatus.value_or(-1) << "|" << outcome.error;
        for (const auto& [key, value] : outcome.extracts) seen << "|" << key << "=" << value;
        outcome.latencyMs = 0;
      }
      conduct.probes.push_back(seen.str());
      return outcome;
    };
    const std::size_t probed_before = probe_server_.Requests().size();
    {
      Agent agent = fakes.MakeAgent(config, client, processes, std::move(effects));
      agent.handleDirectives(&directives, {}, 0);
      const Intervals intervals = agent.intervals().Current();
      conduct.intervals[0] = intervals.metrics;
      conduct.intervals[1] = intervals.network;
      conduct.intervals[2] = intervals.heartbeat;
    }
    conduct.log = Replaced(fakes.log_text.str(), scp_dir, "<scp>");
    for (const auto& request : server.Requests()) {
      conduct.pushes.push_back(Replaced(request.body, scp_dir, "<scp>"));
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(scp_dir)) {
      if (!entry.is_regular_file()) continue;
      const auto perms = std::filesystem::status(entry.path()).permissions();
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream content;
      content << in.rdbuf();
      conduct.files.push_back(
          entry.path().string().substr(scp_dir.size()) + " " +
          std::to_string(static_cast<unsigned>(perms & std::filesystem::perms::all)) + " " +
          content.str());
    }
    std::sort(conduct.files.begin(), conduct.files.end());
    conduct.scripts = Runs(processes);
    const auto probed = probe_server_.Requests();
    for (std::size_t i = probed_before; i < probed.size(); ++i) {
      std::string request = probed[i].method + " " + probed[i].target + " " + probed[i].body;
      for (const auto& [name, value] : probed[i].headers) request += "|" + name + ": " + value;
      conduct.probe_requests.push_back(request);
    }
    return conduct;
  }

  LoopbackServer probe_server_;
};

TEST_F(AnswerReading, TheAgentDoesWithTheKeptAnswerWhatItDoesWithTheWholeOne) {
  const std::string answers[] = {
      // Intervals by type, with members of other types and names beside them.
      R"({"poll_interval_sec":"60","network_poll_interval_sec":4.5,"heartbeat_interval_sec":7,)"
      R"("heartbeat_interval_sec":null,"x":{"poll_interval_sec":20}})",
      // Deployments: elements that are not objects count, members of other types read as text
      // or as missing, the last of two names wins, failures are acknowledged too.
      R"({"scp_deploy":[1,{"deployment_id":"4","rel_path":12,"content_b64":"eA==","mode":1},)"
      R"({"deployment_id":5.7,"rel_path":"bin/run.sh","rel_path":"bin/go.sh","content_b64":"ZQ==",)"
      R"("executable":true},{"deployment_id":6,"rel_path":"x.txt","content_b64":true,)"
      R"("executable":"true"},{"deployment_id":7,"rel_path":"../out","content_b64":"eA=="},)"
      R"({"deployment_id":8,"rel_path":"y","content_b64":null},[{"rel_path":"z"}],"s",null,{}]})",
      // Scripts: those that never run, and those that do with their members read by type.
      R"({"scripts":[{"name":"none"},{"name":"empty","command":"","run_now":true},)"
      R"({"name":"zero","command":"a","interval_sec":0.5},{"name":"no","command":"b","run_now":false},)"
      R"({"name":"t","command":"echo 1","run_now":true,"timeout_sec":"9","output_type":"text"},)"
      R"({"name":"n","command":"c.ps1","interval_sec":60,"timeout_sec":2.9,"extra":[1]},)"
      R"({"name":"h","command":"/etc/hostname","output_type":"file_hash","run_now":1,"interval_sec":5},)"
      R"({"name":"t","command":"again","run_now":true},"x",[{"command":"d","run_now":true}]]})",
      // Probes: dropped ones, and members read through asString, asFloat and asBool.
      R"({"probes":[{"name":"","probe_type":"icmp"},{"name":"a","probe_type":"tcp"},{"probe_type":"http"},)"
      R"({"id":"3","name":["gw",1],"probe_type":"ICMP","interval_sec":"30","timeout_sec":[1],)"
      R"("run_pending":"True","config":{"target":" 10.0.0.1 ","tcp_fallback_port":"80","prefer_icmp":null}},)"
      R"({"id":4.9,"name":{"b":1,"a":"x"},"probe_type":"icmp","config":{"target":{"h":1},"prefer_icmp":"1"}},)"
      R"({"id":3,"name":"later","probe_type":"icmp","run_pending":"yes","config":"none"},)"
      R"({"id":5,"name":"web","probe_type":"http","config":{"url":"PROBED/status","method":"post",)"
      R"("body":{"k":[1,"v"]},"headers":{"X-A":null,"x-b":2,"X-C":{"d":[]},"X-D":"v"},)"
      R"("auth":{"type":"BASIC","username":"u","password":null,"token":"t"},)"
      R"("assertions":[{"kind":"body_contains","value":""},{"kind":"status_in","values":[]},)"
      R"({"kind":"status_in","values":[200.9,"204",null,{}]},{"kind":"header_equals","header":"X-Ver","value":" 2 "},)"
      R"({"kind":"other"},1],"extractors":[{"kind":"json_path","name":"V","path":".a.1.v."},)"
      R"({"kind":"header","name":"ver","header":"x-ver"},{"kind":"xpath","name":"V"},2]}},)"
      R"({"id":6,"name":"down","probe_type":"http","config":{"url":"PROBED/failing",)"
      R"("auth":{"type":"bearer","token":{"t":1}},"tls_verify":0,)"
      R"("assertions":[{"kind":"status_in","values":[200,"503.5"]},{"kind":"body_contains","value":"nope"}],)"
      R"("extractors":[{"kind":"json_path","name":["n"],"path":"ok"}]}},7]})",
  };
  for (const std::string& text : answers) {
    const std::string answer = Answer(text);
    SCOPED_TRACE(answer);
    const auto whole = encoding::ReadAnswer(answer);
    const auto kept = encoding::ReadDirectives(answer);
    ASSERT_TRUE(whole.ok()) << whole.error().message;
    ASSERT_TRUE(kept.ok()) << kept.error().message;
    // Something was left out...
    EXPECT_LT(kept->dump().size(), whole->dump().size()) << kept->dump();
    // ...and nothing the agent does shows it.
    EXPECT_EQ(Act(*kept), Act(*whole));
  }
}

TEST_F(AnswerReading, ASixteenMebibyteAnswerOfTinyValuesReachesTheAgent) {
  // 16 MiB of elements the deployer skips before one file: every element counts, the
  // managed directory is made and the file written.
  std::string answer = R"({"scp_deploy":[)";
  std::size_t elements = 1;
  for (; answer.size() < (16u << 20) - 64; ++elements) answer += "0,";
  answer += R"({"deployment_id":3,"rel_path":"a.txt","content_b64":"eA=="}]})";
  LoopbackServer server;
  LoopbackAnswer directives;
  directives.body = answer;
  server.Script("GET", "/api/monitoring/agent/config", directives);
  LoopbackAnswer empty;
  empty.body = "{}";
  server.Script("POST", "/api/monitoring/agent/push", empty);
  const testkit::TempDir scratch{"orvo-answer-reading"};
  const std::string scp_dir = scratch.path() + "/scp";
  config::Config config;
  config.ServerURL = server.Url("");
  config.AgentToken = "t";
  config.EncryptPayload = false;
  config.AgentScpDir = scp_dir;
  client::Client client(client::ClientSettings{
      .ServerURL = config.ServerURL, .AgentToken = "t", .PayloadKey = "", .EncryptPayload = false});
  testkit::FakeAgentServices fakes;
  testkit::FakeProcessRunner processes;
  Agent agent = fakes.MakeAgent(config, client, processes);
  agent.FetchDirectives();

  const std::string log = fakes.log_text.str();
  EXPECT_NE(
      log.find(" scp_deploy: received " + std::to_string(elements) + " file(s) from server\n"),
      std::string::npos)
      << log.substr(0, 400);
  EXPECT_NE(log.find(" scp deploy ok: id=3 -> " + scp_dir + "\n"), std::string::npos) << log;
  EXPECT_TRUE(std::filesystem::exists(scp_dir + "/a.txt"));
}

}  // namespace
}  // namespace orvo::agent
