// The API client against a loopback server: headers, limits, statuses, the envelope rule,
// TLS, redirects, connection reuse and stops.
#include "client/client.h"

#include <cctype>
#include <chrono>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "payloadcrypto/payloadcrypto.h"
#include "platform/stop.h"
#include "testing/hanging_up_server.h"
#include "testing/loopback_server.h"
#include "testing/loopback_sockets.h"

namespace orvo::client {
namespace {

using testkit::AnswerFirstOnly;
using testkit::HangingUpServer;
using testkit::LoopbackAnswer;
using testkit::LoopbackServer;
using testkit::RecordedRequest;

constexpr char kKey[] = "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA";

ClientSettings Plain(const std::string& url) {
  return {.ServerURL = url, .AgentToken = "tok-1", .PayloadKey = "", .EncryptPayload = false};
}

ClientSettings Sealed(const std::string& url) {
  return {.ServerURL = url, .AgentToken = "tok-1", .PayloadKey = kKey, .EncryptPayload = true};
}

LoopbackAnswer Json(std::string body, int status = 200) {
  LoopbackAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = "application/json";
  return a;
}

// An answer sealed in the envelope with the test key.
LoopbackAnswer SealedJson(const std::string& body) {
  auto envelope = payloadcrypto::EncryptJSON(kKey, body);
  EXPECT_TRUE(envelope.ok());
  return Json(payloadcrypto::EnvelopeText(*envelope));
}

messages::PushPayload SmallPush() {
  messages::PushPayload p;
  p.Hostname = "h1";
  p.AgentVersion = "1.15.1";
  p.Metrics = {{"cpu.usage_percent", 3.5, "", "2026-12-15T06:00:00Z"}};
  return p;
}

// The agent's own header names as they arrived, to check their spelling byte for byte.
std::vector<std::string> SpelledNames(const RecordedRequest& request) {
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) {
    std::string lower;
    for (char c : name)
      lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "content-type" || lower == "x-orvo-agent-token" || lower == "x-orvo-payload-enc") {
      names.push_back(name);
    }
  }
  return names;
}

class ClientTest : public testing::Test {
 protected:
  platform::StopSource stop_;
  platform::StopToken token_ = stop_.Token();
};

TEST_F(ClientTest, PlainModeSendsTheTokenAndJsonContentTypeAndReadsTheAnswer) {
  LoopbackServer server;
  server.Script("GET", "/api/monitoring/agent/config", Json(R"({"poll_interval_sec":30})"));
  server.Script("POST", "/api/monitoring/agent/push", Json(R"({"x":1})"));
  Client client(Plain(server.Url("///")));  // every trailing slash goes

  auto fetched = client.FetchConfig(token_);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_EQ((*fetched)["poll_interval_sec"].get<double>(), 30.0);
  auto pushed = client.Push(token_, SmallPush());
  ASSERT_TRUE(pushed.ok()) << pushed.error().message;

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  const RecordedRequest& get = requests[0];
  EXPECT_EQ(get.target, "/api/monitoring/agent/config");
  EXPECT_EQ(get.Header("X-Orvo-Agent-Token"), "tok-1");
  EXPECT_FALSE(get.HasHeader("Content-Type"));
  EXPECT_FALSE(get.HasHeader("X-Orvo-Payload-Enc"));
  EXPECT_EQ(get.body, "");

  const RecordedRequest& post = requests[1];
  EXPECT_EQ(post.target, "/api/monitoring/agent/push");
  EXPECT_EQ(post.Header("Content-Type"), "application/json");
  EXPECT_EQ(post.Header("Content-Length"), std::to_string(post.body.size()));
  EXPECT_FALSE(post.HasHeader("X-Orvo-Payload-Enc"));
  EXPECT_EQ(post.body, *messages::WritePushPayload(SmallPush()));
  EXPECT_EQ(SpelledNames(post), (std::vector<std::string>{"Content-Type", "X-Orvo-Agent-Token"}));
}

TEST_F(ClientTest, SealedModeSealsBodiesMarksEveryRequestAndOpensAnswers) {
  LoopbackServer server;
  server.Script("GET", "/api/monitoring/agent/config",
                SealedJson(R"({"heartbeat_interval_sec":5})"));
  server.Script("POST", "/api/monitoring/agent/scripts-sync", SealedJson(R"({"scp_deploy":[]})"));
  Client client(Sealed(server.Url("")));

  auto fetched = client.FetchConfig(token_);
  ASSERT_TRUE(fetched.ok()) << fetched.error().message;
  EXPECT_EQ((*fetched)["heartbeat_interval_sec"].get<double>(), 5.0);
  auto synced = client.SyncScriptsInventory(token_, "/opt/orvo-agent", {});
  ASSERT_TRUE(synced.ok()) << synced.error().message;
  EXPECT_TRUE((*synced)["scp_deploy"].is_array());

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The bodiless fetch carries the envelope mark but no content type.
  EXPECT_EQ(requests[0].Header("X-Orvo-Payload-Enc"), "v1");
  EXPECT_FALSE(requests[0].HasHeader("Content-Type"));
  EXPECT_EQ(requests[1].Header("X-Orvo-Payload-Enc"), "v1");
  EXPECT_EQ(requests[1].Header("Content-Type"), "application/orvo-agent+encrypted");
  EXPECT_EQ(SpelledNames(requests[0]),
            (std::vector<std::string>{"X-Orvo-Agent-Token", "X-Orvo-Payload-Enc"}));
  EXPECT_EQ(SpelledNames(requests[1]),
            (std::vector<std::string>{"Content-Type", "X-Orvo-Agent-Token", "X-Orvo-Payload-Enc"}));
  const auto envelope = nlohmann::json::parse(requests[1].body);
  auto opened = payloadcrypto::DecryptJSON(
      kKey, {{"v", envelope["v"]}, {"n", envelope["n"]}, {"c", envelope["c"]}});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(opened->dump(), R"({"install_dir":"/opt/orvo-agent","scripts":[]})");
}

TEST_F(ClientTest, AnswersAreCheckedAgainstTheEnvelopeRuleAndTheReader) {
  const struct {
    const char* name;
    bool sealed;
    LoopbackAnswer answer;
    std::string want_error;  // empty: success with want_dump
    std::string want_dump;
  } cases[] = {
      {"null while plain", false, Json("null"), "", "{}"},
      {"null while sealed", true, Json(" null\n"), "", "{}"},
      {"plain object while sealed", true, Json(R"({"poll_interval_sec":30})"),
       "encrypted response required: missing or invalid envelope", ""},
      {"version of another type", true, Json(R"({"v":1,"n":"","c":""})"),
       "encrypted response required: missing or invalid envelope", ""},
      {"envelope without nonce", true, Json(R"({"v":"v1","c":"AAAA"})"), "invalid nonce length 0",
       ""},
      {"envelope while plain is an ordinary object", false,
       Json(R"({"c":"abc","n":"def","v":"v1"})"), "", R"({"c":"abc","n":"def","v":"v1"})"},
      {"204 without body", false, Json("", 204), "unexpected end of JSON input", ""},
      {"array", false, Json("[1]"),
       "json: cannot unmarshal array into Go value of type map[string]interface {}", ""},
      {"invalid utf-8 reads as U+FFFD", false,
       Json("{\"scp_deploy\":[{\"rel_path\":\"x\xff\"}],\"a\":\"y\xff\"}"), "",
       "{\"scp_deploy\":[{\"rel_path\":\"x\xef\xbf\xbd\"}]}"},
      {"only what the agent acts on is kept", false,
       Json(R"({"poll_interval_sec":"60","heartbeat_interval_sec":5,"extra":{"x":[1,2]},)"
            R"("scripts":[{"name":"never","command":""},{"name":"n","command":"c","run_now":true,)"
            R"("timeout_sec":"9"}]})"),
       "",
       R"({"heartbeat_interval_sec":5.0,"scripts":[{"command":"c","name":"n","run_now":true}]})"},
      {"and so is it inside the envelope", true,
       SealedJson(R"({"extra":1,"probes":[1,{"name":"p","probe_type":"http","x":2}]})"), "",
       R"({"probes":[{"name":"p","probe_type":"http"}]})"},
      {"100000 nested brackets", false,
       Json("{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}"),
       "invalid character '[' exceeded max depth", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server;
    server.Script("GET", "/api/monitoring/agent/config", c.answer);
    Client client(c.sealed ? Sealed(server.Url("")) : Plain(server.Url("")));
    auto got = client.FetchConfig(token_);
    if (c.want_error.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message;
      EXPECT_EQ(got->dump(), c.want_dump);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message, c.want_error);
    }
  }
}

TEST_F(ClientTest, FailedStatusesNameMethodPathStatusAndTheEscapedBody) {
  LoopbackServer server;
  server.Script("POST", "/api/monitoring/agent/push", Json("oops", 500));
  server.Script("GET", "/api/monitoring/agent/config",
                Json("bad\n2026/12/15 06:00:00 shutdown\r\x1b[0m", 403));
  Client client(Plain(server.Url("")));
  auto pushed = client.Push(token_, SmallPush());
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().message,
            "POST /api/monitoring/agent/push failed: 500 Internal Server Error: oops");
  auto fetched = client.FetchConfig(token_);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().message,
            "GET /api/monitoring/agent/config failed: 403 Forbidden: "
            "bad\\n2026/12/15 06:00:00 shutdown\\r\\x1b[0m");
}

TEST_F(ClientTest, AnswerSizeLimitIsSixteenMebibytesAfterDecompression) {
  // "c" is kept, as the envelope's sealed text.
  const std::string prefix = R"({"c":")";
  const std::string suffix = R"("})";
  const std::string exact =
      prefix + std::string(kMaxAnswerBytes - prefix.size() - suffix.size(), 'x') + suffix;
  ASSERT_EQ(exact.size(), kMaxAnswerBytes);
  for (bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "identity");
    LoopbackServer server;
    LoopbackAnswer at_limit = Json(exact);
    at_limit.compress = gzip;
    LoopbackAnswer over = Json(exact + " ");
    over.compress = gzip;
    server.Script("GET", "/api/monitoring/agent/config", at_limit);
    server.Script("POST", "/api/monitoring/agent/push", over);
    Client client(Plain(server.Url("")));
    auto fits = client.FetchConfig(token_);
    ASSERT_TRUE(fits.ok()) << fits.error().message;
    EXPECT_EQ((*fits)["c"].get_ref<const std::string&>().size(), exact.size() - 8);
    auto too_big = client.Push(token_, SmallPush());
    ASSERT_FALSE(too_big.ok());
    EXPECT_EQ(too_big.error().message,
              "POST /api/monitoring/agent/push: response body exceeds 16777216 bytes");
  }
}

// A server (or a proxy before it) that reads a request on a kept-alive connection and hangs
// up without answering: a push or an inventory sync fails once and never reaches the server
// twice; the bodiless configuration fetch goes out once more on a new connection.
TEST_F(ClientTest, AnExchangeTheServerReadIsNeverSentAgain) {
  HangingUpServer server(AnswerFirstOnly);
  Client client(Plain(server.Url("")));
  auto count = [&server](std::string_view target) {
    int copies = 0;
    for (const auto& seen : server.Requests()) copies += seen.target == target ? 1 : 0;
    return copies;
  };

  ASSERT_TRUE(client.FetchConfig(token_).ok());
  const auto push = client.Push(token_, SmallPush());  // on the kept-alive connection
  ASSERT_FALSE(push.ok());
  EXPECT_EQ(push.error().message, "Post \"" + server.Url(kPushPath) + "\": EOF");
  EXPECT_EQ(count(kPushPath), 1);

  ASSERT_TRUE(client.SyncScriptsInventory(token_, "/opt/orvo-agent", {}).ok());
  const auto sync = client.SyncScriptsInventory(token_, "/opt/orvo-agent", {});
  ASSERT_FALSE(sync.ok());
  EXPECT_EQ(sync.error().message, "Post \"" + server.Url(kScriptsSyncPath) + "\": EOF");
  EXPECT_EQ(count(kScriptsSyncPath), 2);

  // A fresh connection answers the first fetch; the second, cut on that connection once it is
  // kept alive, is answered on the next.
  EXPECT_TRUE(client.FetchConfig(token_).ok());
  EXPECT_TRUE(client.FetchConfig(token_).ok());
  EXPECT_EQ(count(kConfigPath), 4);
}

TEST_F(ClientTest, OneConnectionServesSeveralExchanges) {
  LoopbackServer server;
  server.Script("GET", "/api/monitoring/agent/config", Json("{}"));
  server.Script("POST", "/api/monitoring/agent/push", Json("{}"));
  Client client(Plain(server.Url("")));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(client.FetchConfig(token_).ok());
    ASSERT_TRUE(client.Push(token_, SmallPush()).ok());
  }
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 8u);
  for (const auto& r : requests) EXPECT_EQ(r.remote_port, requests[0].remote_port);
}

TEST_F(ClientTest, RedirectsAreFollowedButNotToOtherSchemes) {
  LoopbackServer server;
  LoopbackAnswer moved;
  moved.status = 302;
  moved.redirect_to = server.Url("/elsewhere");
  server.Script("GET", "/api/monitoring/agent/config", moved);
  server.Script("GET", "/elsewhere", Json(R"({"heartbeat_interval_sec":7})"));
  LoopbackAnswer to_file;
  to_file.status = 302;
  to_file.redirect_to = "file:///etc/passwd";
  server.Script("POST", "/api/monitoring/agent/push", to_file);
  Client client(Plain(server.Url("")));
  auto followed = client.FetchConfig(token_);
  ASSERT_TRUE(followed.ok()) << followed.error().message;
  EXPECT_EQ((*followed)["heartbeat_interval_sec"].get<double>(), 7.0);
  auto refused = client.Push(token_, SmallPush());
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message.find("unsupported protocol scheme \"file\""), std::string::npos)
      << refused.error().message;
}

TEST_F(ClientTest, SelfSignedCertificateIsRefusedUnlessInsecureTls) {
  if (!LoopbackServer::ServesHttps()) GTEST_SKIP() << "this build has no TLS loopback server";
  LoopbackServer server(LoopbackServer::Scheme::kHttps);
  server.Script("GET", "/api/monitoring/agent/config", Json(R"({"poll_interval_sec":31})"));
  const std::string url = "https://127.0.0.1:" + std::to_string(server.port());
  Client verifying(Plain(url));
  auto refused = verifying.FetchConfig(token_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message.rfind("Get \"" + url + "/api/monitoring/agent/config\": ", 0),
            0u)
      << refused.error().message;
  EXPECT_NE(refused.error().message.find("certificate"), std::string::npos);

  ClientSettings insecure = Plain(url);
  insecure.InsecureTLS = true;
  Client trusting(insecure);
  auto accepted = trusting.FetchConfig(token_);
  ASSERT_TRUE(accepted.ok()) << accepted.error().message;
  EXPECT_EQ((*accepted)["poll_interval_sec"].get<double>(), 31.0);
}

TEST_F(ClientTest, AStopEndsASlowExchangeAtOnce) {
  LoopbackServer server;
  LoopbackAnswer slow = Json("{}");
  slow.delay = std::chrono::seconds(30);
  server.Script("POST", "/api/monitoring/agent/push", slow);
  Client client(Plain(server.Url("")));
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop_.Cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto pushed = client.Push(token_, SmallPush());
  const auto took = std::chrono::steady_clock::now() - started;
  stopper.join();
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().message,
            "Post \"" + server.Url("/api/monitoring/agent/push") + "\": context canceled");
  EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(ClientTest, UnreachableServerAndPasswordsInTheUrl) {
  int port;
  {
    LoopbackServer gone;
    port = gone.port();
  }
  Client client(Plain("http://agent:s3cret@127.0.0.1:" + std::to_string(port)));
  auto fetched = client.FetchConfig(token_);
  ASSERT_FALSE(fetched.ok());
  EXPECT_EQ(fetched.error().message.find("s3cret"), std::string::npos) << fetched.error().message;
  EXPECT_EQ(
      fetched.error().message.rfind("Get \"http://agent:***@127.0.0.1:" + std::to_string(port) +
                                        "/api/monitoring/agent/config\": ",
                                    0),
      0u)
      << fetched.error().message;
  EXPECT_NE(fetched.error().message.find(testkit::RefusedConnectionText()), std::string::npos)
      << fetched.error().message;
}

TEST_F(ClientTest, ANonFiniteReadingFailsThePushBeforeAnythingIsSent) {
  LoopbackServer server;
  server.Script("POST", "/api/monitoring/agent/push", Json("{}"));
  Client client(Sealed(server.Url("")));
  messages::PushPayload p = SmallPush();
  p.Metrics[0].Value = std::numeric_limits<double>::quiet_NaN();
  auto pushed = client.Push(token_, p);
  ASSERT_FALSE(pushed.ok());
  EXPECT_EQ(pushed.error().message, "json: unsupported value: NaN");
  EXPECT_TRUE(server.Requests().empty());
}

}  // namespace
}  // namespace orvo::client
