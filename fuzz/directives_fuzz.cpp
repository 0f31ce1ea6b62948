// The agent's handling of server answers with every side effect faked: no file, process or
// network is touched. The first answer reaches the agent the way a real one does (through the
// client, the envelope and the answer reader) and is handed to handleDirectives; the answers
// to the pushes it makes, the ends of the scripts it runs, the outcomes of its probes and
// deployments all come from the input in turn.
//
// Properties: the pushes stay within what the depth limit allows; every body sent is valid
// JSON (and, when encrypting, an envelope this agent's key opens); the intervals stay
// corrected; every log line is one line of the logger's shape with no control character that
// could forge another.
//
// Input parts (separated by 0x1e): settings (byte 0: bits 0-1 pick the exchange that starts:
// a metrics push handled by handleDirectives, the directives fetch, a heartbeat; bit 2 turns
// encryption on), then the answers in turn, each a kind byte and its text.
#include <string>
#include <utility>

#include "agent/agent.h"
#include "base/saturate.h"
#include "base/version.h"
#include "client/client.h"
#include "config/config.h"
#include "encoding/answer.h"
#include "encoding/base64.h"
#include "fakes.h"
#include "fuzz_support.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/crypto.h"
#include "platform/stop.h"
#include "testing/fake_agent_services.h"

namespace {

using nlohmann::json;
using orvo::fuzz::AnswerPool;
namespace platform = orvo::platform;

constexpr std::string_view kServerUrl = "https://monitor.fuzz.invalid";
constexpr std::string_view kToken = "fuzz-agent-token";
constexpr std::string_view kPayloadKey = "fuzz payload key";
// A metrics push and the pushes its answer can lead to: one acknowledgement of deployments at
// each depth, and a script push and a probe push at depths 0 and 1, each answered one level
// deeper: 1 + (1 + 2 * (1 + 2 * 1)).
constexpr int kMaxExchanges = 8;

// The server side of every exchange: checks what the agent sends and answers from the pool.
class PoolTransport final : public platform::HttpExchanger {
 public:
  PoolTransport(AnswerPool& pool, bool encrypting) : pool_(pool), encrypting_(encrypting) {}

  std::variant<platform::HttpResponse, platform::HttpError> Do(
      const platform::HttpRequest& request, const platform::StopToken& /*stop*/) override {
    ++exchanges;
    FUZZ_CHECK(exchanges <= kMaxExchanges, "more exchanges than the depth limit allows");
    CheckRequest(request);

    const AnswerPool::Answer answer = pool_.Next();
    platform::HttpResponse response;
    response.status_code = 200;
    response.status = "200 OK";
    if (!answer.given) {
      response.body = Seal("{}");
      return response;
    }
    const std::string text(answer.text);
    switch (answer.kind % 8) {
      case 4:
        response.status_code = 500;
        response.status = "500 Internal Server Error";
        response.body = text;
        return response;
      case 5:
        return platform::HttpError{platform::HttpError::kTransport, text};
      case 6:
        response.body = text.substr(0, text.size() / 2);
        response.body_error = platform::HttpError{platform::HttpError::kTimeout, text};
        return response;
      case 7:
        response.body = text;
        response.body_exceeded = true;
        return response;
      default:
        // Bit 4 sends the text as it is even to an agent that expects an envelope.
        response.body = (answer.kind & 0x10) != 0 ? text : Seal(text);
        return response;
    }
  }

  int exchanges = 0;

 private:
  std::string Seal(const std::string& text) const {
    if (!encrypting_) return text;
    const auto envelope =
        orvo::payloadcrypto::encryptWithNonce(kPayloadKey, text, std::string(12, '\x07'));
    FUZZ_CHECK(envelope.ok(), envelope.error().message);
    return orvo::payloadcrypto::EnvelopeText(*envelope);
  }

  // The body as the agent meant it: the envelope opened under its key.
  std::string Plaintext(const std::string& body) const {
    if (!encrypting_) return body;
    FUZZ_CHECK(json::accept(body), "envelope is not JSON: " + body);
    const json envelope = json::parse(body);
    FUZZ_CHECK(envelope.is_object() && envelope.size() == 3 && envelope.value("v", "") == "v1",
               body);
    const auto decode = [&](const char* name) {
      const json& member = envelope.at(name);
      FUZZ_CHECK(member.is_string(), body);
      auto bytes = orvo::encoding::Base64Decode(member.get<std::string>(),
                                                orvo::encoding::Base64Alphabet::kUrl,
                                                orvo::encoding::Base64Padding::kUnpadded);
      FUZZ_CHECK(bytes.ok(), bytes.error().message);
      return *bytes;
    };
    const auto key = orvo::payloadcrypto::decodeKey(kPayloadKey);
    const auto plaintext = platform::OpenAesGcm(*key, decode("n"), decode("c"));
    FUZZ_CHECK(plaintext.ok(), plaintext.error().message);
    return *plaintext;
  }

  void CheckRequest(const platform::HttpRequest& request) const {
    const bool push = request.url == std::string(kServerUrl) + "/api/monitoring/agent/push";
    const bool fetch = request.url == std::string(kServerUrl) + "/api/monitoring/agent/config";
    FUZZ_CHECK(push || fetch, request.url);
    FUZZ_CHECK(push ? request.method == "POST" && request.body.has_value()
                    : request.method == "GET" && !request.body.has_value(),
               request.method);
    bool token_sent = false;
    for (const auto& header : request.headers) {
      token_sent = token_sent || (header.name == "X-Orvo-Agent-Token" && header.value == kToken);
    }
    FUZZ_CHECK(token_sent, "request without the agent token");
    if (!push) return;

    // Strictly valid JSON (UTF-8 included) whatever texts the answers and the runs gave.
    const std::string body = Plaintext(*request.body);
    FUZZ_CHECK(json::accept(body), "push body is not JSON: " + body);
    const json payload = json::parse(body);
    FUZZ_CHECK(payload.is_object() && payload.value("hostname", "") == "fake-host" &&
                   payload.value("agent_version", "") == orvo::AgentVersion,
               body);
  }

  AnswerPool& pool_;
  bool encrypting_;
};

// Deployments as DeployFiles acknowledges them (one ack per object element, with the element's
// id), their outcome taken from the pool instead of the disk.
std::vector<orvo::agentscp::DeployAck> PoolDeploy(AnswerPool& pool, const std::string& managed_dir,
                                                  std::string_view dir,
                                                  std::span<const json> items) {
  FUZZ_CHECK(dir == managed_dir, std::string(dir));
  FUZZ_CHECK(!items.empty(), "deploying an empty list");
  std::vector<orvo::agentscp::DeployAck> acks;
  for (const json& item : items) {
    if (!item.is_object()) continue;
    orvo::agentscp::DeployAck& ack = acks.emplace_back();
    const auto id = item.find("deployment_id");
    if (id != item.end() && id->is_number())
      ack.DeploymentID = orvo::SaturatingInt64(id->get<double>());
    const AnswerPool::Answer answer = pool.Next();
    ack.OK = (answer.kind & 1) == 0;
    if (ack.OK) {
      ack.SHA256 = std::string(64, 'a');
    } else {
      // Real errors name the target path, which comes from the server's "rel_path".
      ack.Error = std::string(answer.text);
    }
  }
  return acks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = orvo::fuzz::SplitParts(orvo::fuzz::AsText(data, size), 64);
  const unsigned char settings = parts.front().empty() ? 0 : parts.front().front();
  const bool encrypting = (settings & 4) != 0;
  parts.erase(parts.begin());
  AnswerPool pool(std::move(parts));

  orvo::config::Config config;
  config.ServerURL = std::string(kServerUrl);
  config.AgentToken = std::string(kToken);
  config.PayloadKey = encrypting ? std::string(kPayloadKey) : std::string();
  config.EncryptPayload = encrypting;
  config.InstallDir = "/nonexistent/orvo-fuzz";
  config.AgentScpDir = "/nonexistent/orvo-fuzz/agent-scp";

  auto transport = std::make_unique<PoolTransport>(pool, encrypting);
  PoolTransport& server = *transport;
  orvo::client::Client client(orvo::client::ClientSettings{.ServerURL = config.ServerURL,
                                                           .AgentToken = config.AgentToken,
                                                           .PayloadKey = config.PayloadKey,
                                                           .EncryptPayload = config.EncryptPayload},
                              std::move(transport));
  orvo::testkit::FakeAgentServices fakes;
  orvo::testkit::FakeProcessRunner processes = orvo::fuzz::PoolProcessRunner(pool);

  orvo::agent::DirectiveEffects effects;
  effects.deployFiles = [&](std::string_view dir, std::span<const json> items) {
    return PoolDeploy(pool, config.AgentScpDir, dir, items);
  };
  effects.runProbe = [&](const platform::StopToken&, const orvo::probes::Definition& definition) {
    return orvo::fuzz::PoolProbeOutcome(pool, definition);
  };
  effects.hashFile = [&](const std::string& path) { return orvo::fuzz::PoolFileHash(pool, path); };

  orvo::agent::Agent agent = fakes.MakeAgent(config, client, processes, std::move(effects));

  switch (settings & 3) {
    case 1:
      agent.FetchDirectives();
      break;
    case 2:
      agent.pushHeartbeat();
      break;
    default: {
      // pushMetrics without its inventory sync, which would read the managed directory.
      const auto readings = fakes.collector.CollectMetrics();
      orvo::messages::PushPayload payload;
      payload.Hostname = fakes.reader.hostname;
      payload.AgentVersion = orvo::AgentVersion;
      payload.Metrics = readings;
      auto answer = client.Push(fakes.stop.Token(), payload);
      if (answer.ok()) agent.handleDirectives(&answer.value(), readings, 0);
      break;
    }
  }

  const orvo::agent::Intervals intervals = agent.intervals().Current();
  FUZZ_CHECK(
      intervals.metrics >= 15 && intervals.network >= 1 && intervals.network <= intervals.metrics,
      std::to_string(intervals.metrics) + " " + std::to_string(intervals.network));
  FUZZ_CHECK(intervals.heartbeat == 0 || (intervals.heartbeat >= 2 && intervals.heartbeat <= 300),
             std::to_string(intervals.heartbeat));
  std::string bad_line;
  FUZZ_CHECK(orvo::fuzz::LogLinesWellFormed(fakes.log_text.str(), bad_line), bad_line);
  FUZZ_CHECK(server.exchanges >= 1, "nothing was exchanged");
  return 0;
}
