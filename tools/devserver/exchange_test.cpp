// The exchange handler in-process: token, envelope both ways, refusals, the JSON-lines log,
// the readable line, and the page fed by pushes.
#include "devserver/exchange.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "encoding/answer.h"
#include "payloadcrypto/payloadcrypto.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"
#include "testing/vectors.h"

namespace orvo::devserver {
namespace {

using Json = nlohmann::json;

constexpr char kToken[] = "tok-3f9a";
constexpr char kKey[] = "-_9cEvFX-h1KmbFzG9X4CPsfOecRnjMcyYWcIIZMPdM";
constexpr char kDirectives[] = R"({"heartbeat_interval_sec":30,"probes":[]})";

std::vector<Json> ReadJsonLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<Json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// The console lines without their local time stamp ("2006/01/02 15:04:05 ").
std::vector<std::string> ConsoleLines(const std::string& console) {
  std::vector<std::string> lines;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line.size() > 20 ? line.substr(20) : line);
  }
  return lines;
}

class ExchangeTest : public testing::Test {
 protected:
  void SetUp() override { MakeHandler(true); }

  void MakeHandler(bool loopback_hosts_only) {
    const std::string directives_path = dir_.Write("directives.json", kDirectives);
    directives_ = std::make_unique<DirectivesSource>(directives_path);
    ASSERT_TRUE(directives_->Load().ok());
    log_path_ = dir_.path() + "/exchanges.jsonl";
    auto log = ExchangeLog::Open(log_path_);
    ASSERT_TRUE(log.ok()) << log.error().message;
    log_ = std::move(*log);
    handler_ = std::make_unique<ExchangeHandler>(
        ExchangeSettings{Secrets{kToken, kKey}, loopback_hosts_only}, *directives_, *log_, board_,
        console_, clock_);
  }

  static ApiRequest Request(std::string method, std::string_view path, std::string body = "") {
    ApiRequest request;
    request.method = std::move(method);
    request.path = std::string(path);
    request.remote_address = "127.0.0.1";
    request.host_header = "127.0.0.1:8080";
    request.agent_token = kToken;
    request.body = std::move(body);
    return request;
  }

  static ApiRequest SealedPush(const std::string& json_text) {
    auto sealed = payloadcrypto::EncryptJSON(kKey, json_text);
    EXPECT_TRUE(sealed.ok());
    ApiRequest request = Request("POST", kPushPath, payloadcrypto::EnvelopeText(*sealed));
    request.payload_enc = "v1";
    request.content_type = std::string(kSealedContentType);
    return request;
  }

  testkit::TempDir dir_;
  testkit::FakeClock clock_;
  std::unique_ptr<DirectivesSource> directives_;
  std::string log_path_;
  std::unique_ptr<ExchangeLog> log_;
  HostBoard board_;
  std::ostringstream console_;
  std::unique_ptr<ExchangeHandler> handler_;
};

TEST_F(ExchangeTest, WrongOrMissingTokenIsRefusedWith401BeforeTheBodyIsLookedAt) {
  struct Case {
    const char* name;
    std::optional<std::string> token;
  };
  const Case cases[] = {
      {"missing", std::nullopt}, {"empty", std::string()},   {"prefix", "tok-3f9"},
      {"longer", "tok-3f9ab"},   {"other case", "TOK-3F9A"}, {"one byte off", "tok-3f9b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiRequest request = SealedPush(R"({"hostname":"intruder","metrics":[]})");
    request.agent_token = c.token;
    const ApiReply reply = handler_->Handle(request);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.body, "missing or wrong agent token");
  }
  board_.Read([](const auto& hosts) { EXPECT_TRUE(hosts.empty()); });
  const auto lines = ReadJsonLines(log_path_);
  ASSERT_EQ(lines.size(), std::size(cases));
  EXPECT_EQ(lines[0]["status"], 401);
  EXPECT_EQ(lines[0]["error"], "missing agent token");
  EXPECT_EQ(lines[2]["error"], "wrong agent token");
  EXPECT_TRUE(lines[2]["request"].is_null()) << "a refused body must not be opened";
  EXPECT_EQ(ConsoleLines(console_.str())[0], "push 401 from 127.0.0.1: missing agent token");

  const ApiReply accepted = handler_->Handle(SealedPush(R"({"hostname":"h","metrics":[]})"));
  EXPECT_EQ(accepted.status, 200);
}

TEST_F(ExchangeTest, SealedRequestGetsSealedDirectivesAndPlainRequestPlainOnes) {
  const ApiReply sealed = handler_->Handle(SealedPush(R"({"hostname":"h","metrics":[]})"));
  ASSERT_EQ(sealed.status, 200) << sealed.body;
  EXPECT_EQ(sealed.content_type, "application/orvo-agent+encrypted");
  auto envelope_json = encoding::ReadAnswer(sealed.body);
  ASSERT_TRUE(envelope_json.ok());
  EXPECT_EQ((*envelope_json)["v"], "v1");
  const payloadcrypto::Envelope envelope = {
      {"v", (*envelope_json)["v"]}, {"n", (*envelope_json)["n"]}, {"c", (*envelope_json)["c"]}};
  auto opened = payloadcrypto::DecryptJSON(kKey, envelope);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(*opened, Json::parse(kDirectives));

  ApiRequest plain = Request("POST", kPushPath, R"({"hostname":"h","metrics":[]})");
  plain.content_type = "application/json";
  const ApiReply plain_reply = handler_->Handle(plain);
  ASSERT_EQ(plain_reply.status, 200) << plain_reply.body;
  EXPECT_EQ(plain_reply.content_type, "application/json");
  EXPECT_EQ(plain_reply.body, kDirectives);
}

TEST_F(ExchangeTest, EitherTheHeaderOrTheContentTypeMarksARequestAsSealed) {
  // The configuration fetch has no body and so no content type: only the header tells.
  ApiRequest fetch = Request("GET", kConfigPath);
  fetch.payload_enc = "v1";
  const ApiReply fetched = handler_->Handle(fetch);
  ASSERT_EQ(fetched.status, 200);
  EXPECT_EQ(fetched.content_type, "application/orvo-agent+encrypted");

  const ApiReply plain_fetch = handler_->Handle(Request("GET", kConfigPath));
  EXPECT_EQ(plain_fetch.body, kDirectives);

  ApiRequest by_type = SealedPush(R"({"hostname":"h","metrics":[]})");
  by_type.payload_enc.clear();
  by_type.content_type = "Application/ORVO-Agent+Encrypted; charset=utf-8";
  const ApiReply typed = handler_->Handle(by_type);
  ASSERT_EQ(typed.status, 200) << typed.body;
  EXPECT_EQ(typed.content_type, "application/orvo-agent+encrypted");
}

TEST_F(ExchangeTest, OpensAnEnvelopeThatGoSealed) {
  const Json vectors = testkit::LoadVectors("envelope.json");
  const Json* push_case = nullptr;
  for (const auto& c : vectors["cases"]) {
    if (c["id"] == 6) push_case = &c;
  }
  ASSERT_NE(push_case, nullptr);
  ASSERT_EQ((*push_case)["key_text"], kKey);
  ApiRequest request = Request("POST", kPushPath, (*push_case)["envelope_json"]);
  request.payload_enc = "v1";
  request.content_type = std::string(kSealedContentType);
  const ApiReply reply = handler_->Handle(request);
  ASSERT_EQ(reply.status, 200) << reply.body;

  const auto lines = ReadJsonLines(log_path_);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["request"], Json::parse(std::string((*push_case)["plaintext"])));
  EXPECT_EQ(ConsoleLines(console_.str()).back(),
            "push WIN-HOST01 sealed: 6 readings, cpu 12.5%, mem -, "
            "scripts [disk check ok, x<y> failed]");
}

TEST_F(ExchangeTest, BodiesThatCannotBeOpenedAreRefusedWith400) {
  struct Case {
    const char* name;
    std::string body;
    std::string payload_enc;
    std::string error;
  };
  auto other_key = payloadcrypto::EncryptJSON("another key entirely", R"({"hostname":"h"})");
  ASSERT_TRUE(other_key.ok());
  const Case cases[] = {
      {"sealed under another key", payloadcrypto::EnvelopeText(*other_key), "v1",
       "cannot open the envelope: cipher: message authentication failed"},
      {"plain JSON marked as sealed", R"({"hostname":"h"})", "v1",
       "cannot open the envelope: unsupported payload version: "},
      {"unknown envelope version header", R"({"hostname":"h"})", "v2",
       "unsupported X-ORVO-Payload-Enc: v2"},
      {"not JSON", "hostname=h", "", "request body: "},
      {"a JSON array", "[1]", "", "request body: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ApiRequest request = Request("POST", kPushPath, c.body);
    request.payload_enc = c.payload_enc;
    const ApiReply reply = handler_->Handle(request);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body.substr(0, c.error.size()), c.error);
  }
  board_.Read([](const auto& hosts) { EXPECT_TRUE(hosts.empty()); });
}

TEST_F(ExchangeTest, WrongMethodUnknownPathAndForeignHostHeader) {
  const ApiReply get_push = handler_->Handle(Request("GET", kPushPath));
  EXPECT_EQ(get_push.status, 405);
  ASSERT_EQ(get_push.headers.size(), 1u);
  EXPECT_EQ(get_push.headers[0], (std::pair<std::string, std::string>{"Allow", "POST"}));
  EXPECT_EQ(handler_->Handle(Request("POST", kConfigPath)).status, 405);
  EXPECT_EQ(handler_->Handle(Request("GET", "/api/monitoring/agent/other")).status, 404);

  // A page elsewhere that re-points its own name at 127.0.0.1 sends that name as Host.
  ApiRequest rebound = Request("GET", "/");
  rebound.host_header = "attacker.example:8080";
  EXPECT_EQ(handler_->Handle(rebound).status, 403);
  ApiRequest rebound_api = Request("GET", kConfigPath);
  rebound_api.host_header = "attacker.example";
  EXPECT_EQ(handler_->Handle(rebound_api).status, 403);

  MakeHandler(/*loopback_hosts_only=*/false);
  EXPECT_EQ(handler_->Handle(rebound).status, 200);
}

TEST_F(ExchangeTest, EveryExchangeIsOneJsonLineWithTheOpenedBodyAndTheAnswer) {
  ApiRequest fetch = Request("GET", kConfigPath);
  fetch.payload_enc = "v1";
  ASSERT_EQ(handler_->Handle(fetch).status, 200);
  clock_.Advance(std::chrono::milliseconds(1500));
  ASSERT_EQ(handler_
                ->Handle(SealedPush(R"({"hostname":"web-1","metrics":[{"key":"k",)"
                                    R"("value":0.5,"ts":"2026-01-02T03:04:05Z"}]})"))
                .status,
            200);
  ApiRequest sync = Request("POST", kScriptsSyncPath, R"({"install_dir":"/opt/x","scripts":[]})");
  ASSERT_EQ(handler_->Handle(sync).status, 200);

  std::ifstream in(log_path_);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const auto lines = ReadJsonLines(log_path_);
  ASSERT_EQ(lines.size(), 3u);
  // FakeClock starts at 1,700,000,000 s.
  EXPECT_EQ(lines[0]["time"], "2023-11-14T22:13:20.000Z");
  EXPECT_EQ(lines[0]["method"], "GET");
  EXPECT_EQ(lines[0]["endpoint"], "/api/monitoring/agent/config");
  EXPECT_EQ(lines[0]["sealed"], true);
  EXPECT_TRUE(lines[0]["request"].is_null());
  EXPECT_EQ(lines[0]["answer"], Json::parse(kDirectives));
  EXPECT_FALSE(lines[0].contains("error"));

  EXPECT_EQ(lines[1]["time"], "2023-11-14T22:13:21.500Z");
  EXPECT_EQ(lines[1]["host"], "web-1");
  EXPECT_EQ(lines[1]["remote"], "127.0.0.1");
  EXPECT_EQ(lines[1]["status"], 200);
  EXPECT_EQ(lines[1]["request"]["metrics"][0]["value"], 0.5);

  EXPECT_EQ(lines[2]["sealed"], false);
  EXPECT_EQ(lines[2]["request"]["install_dir"], "/opt/x");
  // The log holds opened bodies: nobody but the owner may read it.
  EXPECT_TRUE(CheckOwnerOnly(log_path_).ok());
}

TEST_F(ExchangeTest, ReadableLineNamesHostReadingsCpuMemoryAndResultKeys) {
  const std::string push =
      R"({"hostname":"db-2","metrics":[)"
      R"({"key":"cpu.usage_percent","value":3.26,"ts":"t"},)"
      R"({"key":"mem.usage_percent","value":41,"ts":"t"},)"
      R"({"key":"probe.web.up","value":1,"ts":"t"}],)"
      R"("script_results":[{"name":"backup","ok":true},{"name":"disk","ok":false,"error":"x"}],)"
      R"("probe_acks":[{"id":7,"ok":true},{"id":9,"ok":false}],)"
      R"("deploy_ack":[{"deployment_id":12,"ok":true}]})";
  handler_->Handle(SealedPush(push));
  handler_->Handle(
      SealedPush(R"({"push_kind":"heartbeat","hostname":"db-2\u001b[31mred","metrics":[]})"));
  handler_->Handle(
      Request("POST", kScriptsSyncPath, R"({"install_dir":"/opt/orvo-agent","scripts":[{},{}]})"));
  handler_->Handle(Request("GET", kConfigPath));

  const auto lines = ConsoleLines(console_.str());
  ASSERT_EQ(lines.size(), 4u) << console_.str();
  EXPECT_EQ(lines[0],
            "push db-2 sealed: 3 readings, cpu 3.3%, mem 41.0%, scripts [backup ok, disk "
            "failed], probes [7 ok, 9 failed], deploys [12 ok]");
  EXPECT_EQ(lines[1], "heartbeat db-2?[31mred sealed: 0 readings, cpu -, mem -");
  EXPECT_EQ(lines[2], "scripts-sync plain: 2 files in /opt/orvo-agent");
  EXPECT_EQ(lines[3], "config plain");
}

TEST_F(ExchangeTest, PageEscapesAHostileHostNameMetricKeyAndText) {
  const std::string push =
      R"({"hostname":"<script>alert(1)</script>","metrics":[)"
      R"({"key":"\"><svg onload=alert(2)>","value":1,"ts":"a"},)"
      R"({"key":"x'y","value_text":"</td><img src=x onerror=alert(3)>","ts":"a"}]})";
  ASSERT_EQ(handler_->Handle(SealedPush(push)).status, 200);
  const ApiReply page = handler_->Handle(Request("GET", "/"));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  for (const char* raw : {"<script>", "<svg onload", "\"><svg", "<img", "x'y"}) {
    EXPECT_EQ(page.body.find(raw), std::string::npos) << raw;
  }
  EXPECT_NE(page.body.find("<h2>&lt;script&gt;alert(1)&lt;/script&gt;</h2>"), std::string::npos);
  // In the chart's attribute as well as in text.
  EXPECT_NE(page.body.find("aria-label=\"&quot;&gt;&lt;svg onload=alert(2)&gt;\""),
            std::string::npos);
  EXPECT_NE(page.body.find("x&#39;y"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;/td&gt;&lt;img src=x onerror=alert(3)&gt;"), std::string::npos);
  bool has_policy = false;
  for (const auto& [name, value] : page.headers) {
    if (name == "Content-Security-Policy") has_policy = value.starts_with("default-src 'none'");
  }
  EXPECT_TRUE(has_policy);
}

}  // namespace
}  // namespace orvo::devserver
