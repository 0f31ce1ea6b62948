// What one answer of the largest size may cost the agent, all of it: reading the answer,
// keeping what it acts on, acting (deployments, scripts, probes) and sending back the
// acknowledgements and results, sealed. The bound is 256 MB whatever the answer's shape.
#include <algorithm>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "agent/agent.h"
#include "encoding/directives.h"
#include "payloadcrypto/payloadcrypto.h"
#include "testing/answer_shapes.h"
#include "testing/counting_new.h"  // this test program counts its allocations
#include "testing/fake_agent_services.h"
#include "testing/fake_process_runner.h"
#include "testing/temp_dir.h"

namespace orvo::agent {
namespace {

namespace counting_new = orvo::testkit::counting_new;
using testkit::Fill;
using testkit::kAnswerLimit;
using testkit::Members;

constexpr char kPayloadKey[] = "answer-memory-test-key";
constexpr std::size_t kAgentBound = 256'000'000;

std::string Sealed(std::string_view text) {
  return payloadcrypto::EnvelopeText(*payloadcrypto::EncryptJSON(kPayloadKey, text));
}

// Answers the first request to `path` with the answer and everything else with null, sealed
// when `sealed`. Keeps nothing of the requests but their number and the largest body's size.
class AnsweringServer final : public platform::HttpExchanger {
 public:
  AnsweringServer(std::string_view path, std::string_view answer, bool sealed)
      : path_(path),
        answer_(sealed ? Sealed(answer) : std::string(answer)),
        null_(sealed ? Sealed("null") : "null") {}

  std::variant<platform::HttpResponse, platform::HttpError> Do(
      const platform::HttpRequest& request, const platform::StopToken&) override {
    ++requests;
    if (request.body) largest_body = std::max(largest_body, request.body->size());
    platform::HttpResponse response;
    response.status_code = 200;
    response.status = "200 OK";
    response.headers = {{"Content-Type", "application/json"}};
    const bool first_to_path = !answered_ && request.url.ends_with(path_);
    answered_ = answered_ || first_to_path;
    response.body = first_to_path ? answer_ : null_;
    return response;
  }

  int requests = 0;
  std::size_t largest_body = 0;

 private:
  std::string path_;
  std::string answer_;
  std::string null_;
  bool answered_ = false;
};

// Probes that each run at once, under ids of their own: about `size` bytes.
std::string ProbesToRunNow(std::size_t size) {
  std::string text = R"({"probes":[)";
  for (int id = 1; text.size() + 80 < size; ++id) {
    if (id > 1) text += ',';
    text +=
        R"({"id":)" + std::to_string(id) + R"(,"name":"a","probe_type":"icmp","run_pending":true})";
  }
  return text + "]}";
}

struct Acted {
  std::size_t peak = 0;  // bytes above what was live before the agent was made
  std::string log;
  int requests = 0;
  std::size_t largest_body = 0;
  std::size_t process_runs = 0;
};

// A fresh agent gets `answer` as the configuration (which deploys) or as the answer of its
// first metrics push (which deploys, runs scripts and probes).
Acted Act(const std::string& answer, bool as_configuration, bool sealed) {
  const testkit::TempDir scratch{"orvo-answer-memory"};
  const std::string scp_dir = scratch.path() + "/scp";
  Acted acted;
  {
    auto server = std::make_unique<AnsweringServer>(
        as_configuration ? "/agent/config" : "/agent/push", answer, sealed);
    AnsweringServer& seen = *server;
    config::Config config;
    config.ServerURL = "http://127.0.0.1:1";
    config.AgentToken = "t";
    config.PayloadKey = kPayloadKey;
    config.EncryptPayload = sealed;
    config.AgentScpDir = scp_dir;
    // Every script prints one number; the runs are counted, not recorded.
    testkit::FakeProcessRunner processes;
    processes.record_specs = false;
    std::size_t runs = 0;
    processes.during_run = [&runs] { ++runs; };
    testkit::FakeAgentServices fakes;
    const std::size_t before = counting_new::live.load();
    counting_new::ResetPeak();
    {
      client::Client client(client::ClientSettings{.ServerURL = config.ServerURL,
                                                   .AgentToken = "t",
                                                   .PayloadKey = kPayloadKey,
                                                   .EncryptPayload = sealed},
                            std::move(server));
      Agent agent = fakes.MakeAgent(config, client, processes);
      if (as_configuration) {
        agent.FetchDirectives();
      } else {
        agent.pushMetrics();
      }
      // The server is the client's: read while the client still holds it.
      acted.requests = seen.requests;
      acted.largest_body = seen.largest_body;
    }
    acted.peak = counting_new::PeakAbove(before);
    acted.log = fakes.log_text.str();
    acted.process_runs = runs;
  }
  return acted;
}

TEST(AnswerMemory, NoAnswerOfTheLargestSizeTakesTheAgentBeyondItsBound) {
  if (!counting_new::Available()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  // Each shape twice: at the size limit in the clear, and as large as its envelope allows,
  // so that the acknowledgements and results are sealed too.
  for (const bool sealed : {false, true}) {
    const std::size_t size = sealed ? kAnswerLimit / 4 * 3 - 64 : kAnswerLimit;
    const std::string long_text(size - 128, 'x');
    const std::string over_limit =
        " over the limit of " + std::to_string(encoding::kListItemLimit) + " per answer ignored";
    const std::string acknowledged =
        "deploy ack confirmed: " + std::to_string(encoding::kListItemLimit) + " file(s)";
    const struct {
      const char* name;
      std::string answer;
      bool as_configuration;
      std::vector<std::string> logged;  // what shows that the agent acted on the answer
    } cases[] = {
        {"empty deployment items",
         Fill(R"({"scp_deploy":[)", "{}", "]}", size),
         true,
         {" file(s)" + over_limit, acknowledged}},
        {"deployments of one byte each",
         Fill(R"({"scp_deploy":[)", R"({"rel_path":"..","content_b64":"eA=="})", "]}", size),
         true,
         {" file(s)" + over_limit, acknowledged}},
        {"one file's content",
         R"({"scp_deploy":[{"rel_path":"f","content_b64":")" + long_text + "\"}]}",
         true,
         {"scp deploy failed: id=0 content too large ("}},
        {"runnable scripts",
         Fill(R"({"scripts":[)", R"({"command":"x","run_now":true})", "]}", size),
         false,
         {" script(s)" + over_limit}},
        {"probes that run at once", ProbesToRunNow(size), false, {" probe(s)" + over_limit}},
        {"headers of one probe",
         Members(R"({"probes":[{"name":"p","probe_type":"http","run_pending":true,)"
                 R"("config":{"url":"http://127.0.0.1:1/","headers":{)",
                 "}}}]}", size),
         false,
         {"push ok: "}},
        {"a probe's name of numbers",
         Fill(R"({"probes":[{"probe_type":"icmp","run_pending":true,"name":[)", "1", "]}]}", size),
         false,
         {"push ok: "}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (sealed ? ", sealed" : ", in the clear"));
      const Acted acted = Act(c.answer, c.as_configuration, sealed);
      for (const std::string& line : c.logged) {
        EXPECT_NE(acted.log.find(line), std::string::npos) << line << "\n"
                                                           << acted.log.substr(0, 2000);
      }
      EXPECT_LE(acted.peak, kAgentBound);
      // The answer's request, and the one that sends back what the agent did.
      EXPECT_EQ(acted.requests, 2);
      if (std::string_view(c.name) == "runnable scripts") {
        EXPECT_EQ(acted.process_runs, encoding::kListItemLimit);
      }
    }
  }
}

}  // namespace
}  // namespace orvo::agent
