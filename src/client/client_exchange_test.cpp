// The client against a fake exchanger: the requests it builds, byte for byte, and how it reads
// each kind of outcome, including those a real server cannot easily produce (a body cut by a
// failure, a transport error).
#include <deque>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "client/client.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/http_transport.h"
#include "platform/stop.h"

namespace orvo::client {
namespace {

using platform::HttpError;
using platform::HttpHeader;
using platform::HttpRequest;
using platform::HttpResponse;
using Outcome = std::variant<HttpResponse, HttpError>;

constexpr char kKey[] = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA";

// Answers each exchange with the next scripted outcome (a 200 "{}" when none is left) and
// records the requests it was handed.
class ScriptedExchanger final : public platform::HttpExchanger {
 public:
  struct Shared {
    std::deque<Outcome> outcomes;
    std::vector<HttpRequest> requests;
  };
  explicit ScriptedExchanger(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

  Outcome Do(const HttpRequest& request, const platform::StopToken& /*stop*/) override {
    shared_->requests.push_back(request);
    if (shared_->outcomes.empty()) return Answer(200, "{}");
    Outcome next = std::move(shared_->outcomes.front());
    shared_->outcomes.pop_front();
    return next;
  }

  static HttpResponse Answer(int status_code, std::string body, std::string status = "") {
    HttpResponse response;
    response.status_code = status_code;
    response.status = status.empty() ? std::to_string(status_code) : std::move(status);
    response.body = std::move(body);
    return response;
  }

 private:
  std::shared_ptr<Shared> shared_;
};

ClientSettings Settings(bool sealed) {
  return {.ServerURL = "https://monitor.test/base/",
          .AgentToken = "tok-1",
          .PayloadKey = sealed ? kKey : "",
          .EncryptPayload = sealed};
}

class ClientExchangeTest : public ::testing::Test {
 protected:
  Client MakeClient(bool sealed) {
    return Client(Settings(sealed), std::make_unique<ScriptedExchanger>(shared_));
  }

  std::shared_ptr<ScriptedExchanger::Shared> shared_ =
      std::make_shared<ScriptedExchanger::Shared>();
  platform::StopSource stop_;
  platform::StopToken token_ = stop_.Token();
};

messages::PushPayload SmallPush() {
  messages::PushPayload p;
  p.Hostname = "h1";
  p.AgentVersion = "1.15.1";
  p.Metrics = {{"cpu.usage_percent", 3.5, "", "2026-12-15T06:00:00Z"}};
  return p;
}

TEST_F(ClientExchangeTest, PlainRequestsCarryTheTokenAndAJsonBodyOnly) {
  Client client = MakeClient(false);
  ASSERT_TRUE(client.FetchConfig(token_).ok());
  ASSERT_TRUE(client.Push(token_, SmallPush()).ok());

  ASSERT_EQ(shared_->requests.size(), 2u);
  const HttpRequest& get = shared_->requests[0];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.url, "https://monitor.test/base/api/monitoring/agent/config");
  EXPECT_EQ(get.headers, (std::vector<HttpHeader>{{"X-Orvo-Agent-Token", "tok-1"}}));
  EXPECT_FALSE(get.body.has_value());

  const HttpRequest& post = shared_->requests[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.url, "https://monitor.test/base/api/monitoring/agent/push");
  EXPECT_EQ(post.headers, (std::vector<HttpHeader>{{"Content-Type", "application/json"},
                                                   {"X-Orvo-Agent-Token", "tok-1"}}));
  EXPECT_EQ(post.body, *messages::WritePushPayload(SmallPush()));
}

TEST_F(ClientExchangeTest, SealedRequestsCarryTheEnvelopeAndItsMark) {
  shared_->outcomes.emplace_back(std::in_place_type<HttpResponse>,
                                 ScriptedExchanger::Answer(200, "null"));
  Client client = MakeClient(true);
  ASSERT_TRUE(client.SyncScriptsInventory(token_, "/opt/orvo-agent", {}).ok());

  ASSERT_EQ(shared_->requests.size(), 1u);
  const HttpRequest& post = shared_->requests[0];
  EXPECT_EQ(post.url, "https://monitor.test/base/api/monitoring/agent/scripts-sync");
  EXPECT_EQ(post.headers,
            (std::vector<HttpHeader>{{"Content-Type", "application/orvo-agent+encrypted"},
                                     {"X-Orvo-Agent-Token", "tok-1"},
                                     {"X-Orvo-Payload-Enc", "v1"}}));
  ASSERT_TRUE(post.body.has_value());
  const auto envelope = nlohmann::json::parse(*post.body);
  auto opened = payloadcrypto::DecryptJSON(
      kKey, {{"v", envelope["v"]}, {"n", envelope["n"]}, {"c", envelope["c"]}});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->dump(), R"({"install_dir":"/opt/orvo-agent","scripts":[]})");
}

TEST_F(ClientExchangeTest, EachOutcomeOfAnExchangeReadsAsOneResultOrOneError) {
  const auto sealed_answer = [](const std::string& body) {
    auto envelope = payloadcrypto::EncryptJSON(kKey, body);
    EXPECT_TRUE(envelope.ok());
    return ScriptedExchanger::Answer(200, payloadcrypto::EnvelopeText(*envelope));
  };
  HttpResponse cut = ScriptedExchanger::Answer(200, R"({"poll_in)");
  cut.body_error = HttpError{HttpError::kCancelled, "context canceled"};
  HttpResponse exceeded = ScriptedExchanger::Answer(200, "{}");
  exceeded.body_exceeded = true;
  const std::string envelope_refused = "encrypted response required: missing or invalid envelope";
  const struct {
    const char* name;
    bool sealed;
    Outcome outcome;
    std::string want_error;  // empty: success with want_dump
    std::string want_dump;
  } cases[] = {
      {"transport error, as the transport wrote it", false,
       HttpError{HttpError::kTimeout, "Get \"https://monitor.test\": context deadline exceeded"},
       "Get \"https://monitor.test\": context deadline exceeded", ""},
      {"body cut by a failure", false, cut,
       "GET /api/monitoring/agent/config: read body: context canceled", ""},
      {"body beyond the limit", false, exceeded,
       "GET /api/monitoring/agent/config: response body exceeds 16777216 bytes", ""},
      {"body one byte beyond the limit, unflagged", false,
       ScriptedExchanger::Answer(200, std::string(kMaxAnswerBytes + 1, ' ')),
       "GET /api/monitoring/agent/config: response body exceeds 16777216 bytes", ""},
      {"redirect answer", false, ScriptedExchanger::Answer(302, "", "302 Found"),
       "GET /api/monitoring/agent/config failed: 302 Found: ", ""},
      {"server error with control characters", false,
       ScriptedExchanger::Answer(500, "a\nb", "500 Internal\tError"),
       "GET /api/monitoring/agent/config failed: 500 Internal\\tError: a\\nb", ""},
      {"plain null", false, ScriptedExchanger::Answer(200, " null\r\n"), "", "{}"},
      {"sealed null", true, ScriptedExchanger::Answer(200, "null"), "", "{}"},
      {"plain object", false, ScriptedExchanger::Answer(200, R"({"poll_interval_sec":30})"), "",
       R"({"poll_interval_sec":30.0})"},
      {"plain object while sealed", true,
       ScriptedExchanger::Answer(200, R"({"poll_interval_sec":30})"), envelope_refused, ""},
      {"version of another type", true, ScriptedExchanger::Answer(200, R"({"v":1,"n":"","c":""})"),
       envelope_refused, ""},
      {"sealed object", true, sealed_answer(R"({"poll_interval_sec":30,"x":1})"), "",
       R"({"poll_interval_sec":30.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shared_->outcomes = {c.outcome};
    Client client = MakeClient(c.sealed);
    auto got = client.FetchConfig(token_);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got->dump(), c.want_dump);
    } else {
      ASSERT_FALSE(got.ok()) << got->dump();
      EXPECT_EQ(got.error().message, c.want_error);
    }
  }
}

}  // namespace
}  // namespace orvo::client
