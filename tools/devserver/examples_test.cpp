// The directive files of examples/: each reads as directives, and each does what it shows when
// the real agent gets it from the development server (scripts run, probes are up, files land).
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "devserver/agent_run_test_support.h"
#include "devserver/directives_source.h"
#include "devserver/exchange.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace orvo::devserver {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using std::chrono::seconds;

// The examples name the development server's default port.
constexpr std::string_view kExamplePort = "8080";

std::vector<std::string> ExampleFiles() {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(ORVO_EXAMPLES_DIR, ec)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() &&
        (name.ends_with(".yaml") || name.ends_with(".yml") || name.ends_with(".json"))) {
      files.push_back(name);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

Result<Directives> ReadExample(const std::string& name) {
  const std::string path = std::string(ORVO_EXAMPLES_DIR) + "/" + name;
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  return ParseDirectives(*text, FormatOf(path));
}

TEST(Examples, EachReadsAsDirectivesWithOnlyMembersTheAgentReads) {
  const std::set<std::string> known = {"poll_interval_sec",
                                       "network_poll_interval_sec",
                                       "heartbeat_interval_sec",
                                       "scp_deploy",
                                       "scripts",
                                       "probes"};
  std::set<std::string> shown;  // what the examples show between them
  const auto files = ExampleFiles();
  ASSERT_FALSE(files.empty()) << "no examples in " << ORVO_EXAMPLES_DIR;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    auto directives = ReadExample(name);
    ASSERT_TRUE(directives.ok()) << directives.error().message;
    EXPECT_FALSE(directives->object.empty());
    for (const auto& [key, value] : directives->object.items()) {
      EXPECT_TRUE(known.contains(key)) << "the agent ignores " << key;
      if (key == "scp_deploy" || key == "scripts" || key == "probes") {
        // The agent ignores anything but an array here, and skips elements that are not
        // objects, silently.
        ASSERT_TRUE(value.is_array() && !value.empty()) << key;
        for (const Json& element : value) EXPECT_TRUE(element.is_object()) << element.dump();
      }
      if (key == "probes") {
        for (const Json& probe : value) shown.insert("probe " + probe.value("probe_type", ""));
      } else {
        shown.insert(key);
      }
    }
  }
  EXPECT_EQ(shown, (std::set<std::string>{"scripts", "probe http", "probe icmp", "scp_deploy"}));
}

// The pushes the agent made, opened.
std::vector<Json> Pushes(const std::string& log_path) {
  std::vector<Json> pushes;
  for (const Json& line : ReadJsonLines(log_path)) {
    if (line["endpoint"] == kPushPath && line["request"].is_object()) {
      pushes.push_back(line["request"]);
    }
  }
  return pushes;
}

// The entries of `member` in every push whose `key` equals `id`, later pushes last.
std::vector<Json> Entries(const std::vector<Json>& pushes, const char* member, const char* key,
                          const Json& id) {
  std::vector<Json> found;
  for (const Json& push : pushes) {
    if (!push.contains(member)) continue;
    for (const Json& entry : push[member]) {
      if (entry[key] == id) found.push_back(entry);
    }
  }
  return found;
}

struct Verdict {
  std::string problem;   // empty when everything the example shows arrived as it should
  bool settled = false;  // nothing more to wait for: all arrived, or a failure was reported
};

// What the agent reported for the example so far.
Verdict Judge(const Json& example, const std::vector<Json>& pushes, const std::string& scp_dir) {
  for (const Json& script : example.value("scripts", Json::array())) {
    const auto results = Entries(pushes, "script_results", "name", script["name"]);
    if (results.empty()) return {"no result for script " + script["name"].dump()};
    if (results.front()["ok"] != true) return {"script failed: " + results.front().dump(), true};
  }
  for (const Json& probe : example.value("probes", Json::array())) {
    const auto acks = Entries(pushes, "probe_acks", "id", probe["id"]);
    if (acks.empty()) return {"no ack for probe " + probe["id"].dump()};
    if (acks.front()["ok"] != true) return {"probe down: " + acks.front().dump(), true};
  }
  for (const Json& item : example.value("scp_deploy", Json::array())) {
    const auto acks = Entries(pushes, "deploy_ack", "deployment_id", item["deployment_id"]);
    if (acks.empty()) return {"no ack for deployment " + item["deployment_id"].dump()};
    if (acks.front()["ok"] != true) return {"deployment failed: " + acks.front().dump(), true};
    auto content = encoding::Base64Decode(item["content_b64"].get<std::string>(),
                                          encoding::Base64Alphabet::kStandard,
                                          encoding::Base64Padding::kPadded);
    if (!content.ok()) return {"example content: " + content.error().message, true};
    const std::string path = scp_dir + "/" + item["rel_path"].get<std::string>();
    auto written = platform::ReadFile(path);
    if (!written.ok() || *written != *content) return {path + " does not hold the content", true};
    const auto executable = fs::status(path).permissions() & fs::perms::owner_exec;
    if ((executable != fs::perms::none) != item.value("executable", false)) {
      return {path + " has the wrong mode", true};
    }
    auto digest = platform::Sha256(*content);
    if (!digest.ok() || acks.front()["sha256"] != encoding::LowerHex(*digest)) {
      return {"the ack's sha256 is not that of the content: " + acks.front().dump(), true};
    }
  }
  return {"", true};
}

class ExampleInTheRealAgent : public testing::TestWithParam<std::string> {};

TEST_P(ExampleInTheRealAgent, DoesWhatItShows) {
  testkit::TempDir dir;
  auto text = platform::ReadFile(std::string(ORVO_EXAMPLES_DIR) + "/" + GetParam());
  ASSERT_TRUE(text.ok()) << text.error().message;
  auto example = ParseDirectives(*text, FormatOf(GetParam()));
  ASSERT_TRUE(example.ok()) << example.error().message;

  // The directives file is written once the port is known; until then the answer is {}.
  const std::string directives_path = dir.path() + "/" + GetParam();
  DirectivesSource directives(directives_path);
  auto server = InProcessDevserver::Start(dir.path(), directives, /*https=*/false);
  ASSERT_TRUE(server.ok()) << server.error().message;
  std::string served = *text;
  const std::string port = std::to_string((*server)->port());
  for (std::size_t at = served.find(kExamplePort); at != std::string::npos;
       at = served.find(kExamplePort, at + port.size())) {
    served.replace(at, kExamplePort.size(), port);
  }
  std::ofstream(directives_path) << served;

  const std::string log_path = (*server)->log_path();
  const std::string scp_dir = ManagedDir(dir.path());
  testkit::AgentProcess agent = StartAgent(dir, **server, AgentSetup{.hostname = "examples-host"});
  Verdict verdict;
  const auto deadline = std::chrono::steady_clock::now() + seconds(30);
  while (!verdict.settled && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    verdict = Judge(example->object, Pushes(log_path), scp_dir);
  }
  const auto finished = StopAgent(agent, seconds(20));
  (*server)->Stop();
  EXPECT_EQ(verdict.problem, "") << "agent log:\n" << finished.err;
  EXPECT_EQ(finished.exit_code, 0) << finished.err;
}

INSTANTIATE_TEST_SUITE_P(Files, ExampleInTheRealAgent, testing::ValuesIn(ExampleFiles()),
                         [](const auto& param_info) {
                           std::string name =
                               param_info.param.substr(0, param_info.param.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace orvo::devserver
