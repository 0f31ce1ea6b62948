// The real binary never writes a secret to its output: the agent token, the payload key, the
// password of the server URL and the password of an HTTP probe stay out of every line, on
// every error path that a server or a configuration can lead it down.

#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "agent_api.h"
#include "encoding/base64.h"
#include "fault_server.h"
#include "testing/agent_process.h"

namespace orvo::testkit {
namespace {

using std::chrono::seconds;
using Json = nlohmann::json;

// Every secret holds this marker, so one search finds any of them, whole or in part.
constexpr char kMarker[] = "SECRET";
constexpr char kToken[] = "tok-SECRET-4d1e";
constexpr char kPayloadKey[] = "pk-SECRET-passphrase-7";
constexpr char kUrlUser[] = "url-user";
constexpr char kUrlPassword[] = "url-SECRET-pw%21x";  // percent-encoded, as a URL carries it
constexpr char kUrlPasswordText[] = "url-SECRET-pw!x";
constexpr char kProbeUser[] = "probe-user";
constexpr char kProbePassword[] = "probe-SECRET-pw";

std::string Base64(const std::string& text) {
  return encoding::Base64Encode(text, encoding::Base64Alphabet::kStandard,
                                encoding::Base64Padding::kPadded);
}

// What must never appear: the marker, and the credentials in their Basic encoding.
std::vector<std::string> Needles() {
  return {kMarker, Base64(std::string(kUrlUser) + ":" + kUrlPasswordText),
          Base64(std::string(kProbeUser) + ":" + kProbePassword)};
}

// "scheme://url-user:PASSWORD@127.0.0.1:port"
std::string UrlWithPassword(const std::string& scheme, int port) {
  return scheme + "://" + kUrlUser + ":" + kUrlPassword + "@127.0.0.1:" + std::to_string(port);
}

std::string Config(const TempDir& dir, const std::string& server_url, const std::string& extra) {
  return dir.Write("agent.yaml", "server_url: " + server_url + "\n" + "agent_token: " + kToken +
                                     "\n" + "payload_key: " + kPayloadKey + "\n" +
                                     "install_dir: " + dir.path() + "\n" +
                                     "agent_scp_dir: " + dir.path() + "/scp\n" + extra);
}

// Runs the agent until its log holds `until`, then stops it.
Finished RunUntil(const std::string& config, const std::string& until) {
  const StoppedRun run = RunAgentUntil(ORVO_AGENT_BINARY, {"-config", config}, until, seconds(30));
  EXPECT_TRUE(run.reached) << run.err;
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return run;
}

bool HasLine(const Finished& run, const std::string& line) {
  for (const auto& message : LogMessages(run.err)) {
    if (message == line) return true;
  }
  return false;
}

void ExpectNoSecret(const std::string& where, const std::string& text) {
  for (const auto& needle : Needles()) {
    EXPECT_EQ(text.find(needle), std::string::npos) << needle << " in " << where << ":\n" << text;
  }
}

void ExpectNoSecretIn(const std::string& name, const Finished& run) {
  ExpectNoSecret(name + ", standard error", run.err);
  ExpectNoSecret(name + ", standard output", run.out);
}

// The time limit is generous, so that on a loaded machine only the probe meant to run out of
// time does (1 s against an answer 5 s late).
Json BasicAuthProbe(int id, const std::string& url, Json config = Json::object(),
                    int timeout_sec = 10) {
  config["url"] = url;
  config["auth"] = {{"type", "basic"}, {"username", kProbeUser}, {"password", kProbePassword}};
  return {{"id", id},
          {"name", "probe " + std::to_string(id)},
          {"probe_type", "http"},
          {"timeout_sec", timeout_sec},
          {"config", config}};
}

TEST(Secrets, AnswersThatFailAndProbesThatFailLeaveNoSecretInTheOutput) {
  LoopbackServer tls_server(LoopbackServer::Scheme::kHttps);
  LoopbackServer server;
  LoopbackAnswer refused;
  refused.status = 401;
  refused.body = "who are you";
  server.Script("GET", "/private", refused);
  LoopbackAnswer slow;
  slow.delay = seconds(5);
  server.Script("GET", "/slow", slow);
  const Json only_200 = {{"assertions", {{{"kind", "status_in"}, {"values", {200}}}}}};
  const Json probes = {
      BasicAuthProbe(1, server.Url("/private"), only_200),
      BasicAuthProbe(2, std::string("http://") + kProbeUser + ":" + kProbePassword +
                            "@probe-target.invalid/x"),
      BasicAuthProbe(3, "http://127.0.0.1:1/x"),
      BasicAuthProbe(4, tls_server.Url("/")),
      BasicAuthProbe(5, server.Url("/slow"), Json::object(), 1),
      BasicAuthProbe(6, server.Url("/private"),
                     {{"headers", {{"X-Api-Key", std::string(kProbePassword) + "\nx"}}}}),
  };
  // Each exchange fails another way: sealed with another key, an envelope that cannot be
  // decoded, a plain answer where an envelope is due, a refusal of the token.
  int syncs = 0;
  std::mutex mutex;
  auto answer = [&](const RecordedRequest& r) {
    const std::lock_guard lock(mutex);
    LoopbackAnswer a;
    a.content_type = "application/json";
    if (r.method == "GET") {
      a.body = AnswerBody("another key", "{}");
    } else if (r.path == "/api/monitoring/agent/scripts-sync") {
      a.body = ++syncs == 1 ? R"({"v":"v1","n":"!!","c":"AAAA"})" : R"({"scp_deploy":[]})";
    } else if (Json::parse(OpenBodyText(r, kPayloadKey)).contains("probe_acks")) {
      a.status = 401;
      a.body = "token rejected";
    } else {
      a.body = AnswerBody(kPayloadKey, Json{{"probes", probes}}.dump());
    }
    return a;
  };
  server.Handle("GET", "/api/monitoring/agent/config", answer);
  server.Handle("POST", "/api/monitoring/agent/scripts-sync", answer);
  server.Handle("POST", "/api/monitoring/agent/push", answer);
  TempDir dir;
  const Finished run =
      RunUntil(Config(dir, UrlWithPassword("http", server.port()), ""), "push ok: ");
  ExpectNoSecretIn("answers and probes", run);

  // Every path was taken.
  EXPECT_TRUE(HasLine(run,
                      "config fetch: cipher: message authentication failed "
                      "(using local interval_sec=60)"))
      << run.err;
  EXPECT_TRUE(HasLine(run, "agent-scp sync: illegal base64 data at input byte 0")) << run.err;
  EXPECT_TRUE(HasLine(run,
                      "agent-scp sync: encrypted response required: missing or invalid "
                      "envelope"))
      << run.err;
  EXPECT_TRUE(HasLine(run,
                      "push probes error: POST /api/monitoring/agent/push failed: "
                      "401 Unauthorized: token rejected"))
      << run.err;
  Json acks;
  for (const auto& r : server.Requests()) {
    if (r.path == "/api/monitoring/agent/config") {
      EXPECT_EQ(r.Header("X-Orvo-Agent-Token"), kToken);
      EXPECT_EQ(r.Header("Authorization"),
                "Basic " + Base64(std::string(kUrlUser) + ":" + kUrlPasswordText));
    }
    if (r.path == "/private") {
      EXPECT_EQ(r.Header("Authorization"),
                "Basic " + Base64(std::string(kProbeUser) + ":" + kProbePassword));
    }
    if (r.path != "/api/monitoring/agent/push") continue;
    const std::string body = OpenBodyText(r, kPayloadKey);
    // The probe errors go back to the server; passwords in them are masked there too.
    ExpectNoSecret("a push body", body);
    const Json parsed = Json::parse(body);
    if (parsed.contains("probe_acks")) acks = parsed["probe_acks"];
  }
  ASSERT_EQ(acks.size(), probes.size()) << acks;
  std::map<int, std::string> errors;
  for (const auto& ack : acks) {
    EXPECT_EQ(ack["ok"], false) << ack;
    errors[ack["id"].get<int>()] = ack.value("error", "");
  }
  EXPECT_EQ(errors[1], "status 401 not allowed");
  EXPECT_EQ(errors[2], std::string("Get \"http://") + kProbeUser +
                           ":***@probe-target.invalid/x\": Could not resolve host: "
                           "probe-target.invalid");
  EXPECT_NE(errors[3].find("connection refused"), std::string::npos) << errors[3];
  EXPECT_NE(errors[4].find("SSL certificate problem"), std::string::npos) << errors[4];
  EXPECT_NE(errors[5].find("Client.Timeout exceeded"), std::string::npos) << errors[5];
  EXPECT_NE(errors[6].find("invalid header field value"), std::string::npos) << errors[6];
}

TEST(Secrets, TransportFailuresWithAPasswordInTheServerUrlShowItMasked) {
  LoopbackServer tls_server(LoopbackServer::Scheme::kHttps);
  ServeAgentApi(tls_server, kPayloadKey, [](const RecordedRequest&) { return "{}"; });
  TlsBreaker plain_http(tls_server.port(), [](int) -> std::optional<std::string> {
    return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
  });
  const struct {
    std::string name;
    std::string url;
    std::string extra_config;
    std::string failure;  // how the first push fails, after the masked URL
  } cases[] = {
      {"handshake met by plain HTTP", UrlWithPassword("https", plain_http.port()),
       "insecure_tls: true\n", "SSL routines::wrong version number"},
      {"certificate not trusted", UrlWithPassword("https", tls_server.port()), "",
       "SSL certificate problem: self-signed certificate"},
      {"connection refused", UrlWithPassword("http", 1), "", "connection refused"},
      // Not a URL any more, but the operator's password all the same: the URL does not parse.
      {"password with a \"/\" left unescaped",
       std::string("http://") + kUrlUser + ":url-SECRET/pw@127.0.0.1:1", "",
       "net/url: invalid userinfo"},
      {"password with a \"#\" left unescaped",
       std::string("http://") + kUrlUser + ":url-SECRET#pw@127.0.0.1:1", "",
       "net/url: invalid userinfo"},
      {"token a header cannot carry", UrlWithPassword("http", 1),
       std::string("agent_token: \"") + kToken + "\\n\"\n",
       "net/http: invalid header field value for \"X-Orvo-Agent-Token\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string config =
        dir.Write("agent.yaml", "server_url: " + c.url + "\n" + "payload_key: " + kPayloadKey +
                                    "\n" + "agent_scp_dir: " + dir.path() + "/scp\n" +
                                    (c.extra_config.find("agent_token") == std::string::npos
                                         ? std::string("agent_token: ") + kToken + "\n"
                                         : "") +
                                    c.extra_config);
    const Finished run = RunUntil(config, "push error: ");
    ExpectNoSecretIn(c.name, run);
    const std::string masked = c.url.substr(0, c.url.find(':', 6) + 1) + "***" +
                               c.url.substr(c.url.find('@')) + "/api/monitoring/agent/push";
    const std::string op = c.failure.starts_with("net/url:") ? "parse" : "Post";
    bool found = false;
    for (const auto& line : LogMessages(run.err)) {
      if (line.rfind("push error: " + op + " \"" + masked + "\": ", 0) == 0) {
        found = true;
        EXPECT_NE(line.find(c.failure), std::string::npos) << line;
      }
    }
    EXPECT_TRUE(found) << run.err;
  }
}

TEST(Secrets, ConfigurationErrorsDoNotQuoteTheSecrets) {
  const std::string secrets = std::string("agent_token: ") + kToken + "\n" +
                              "payload_key: " + kPayloadKey + "\n" +
                              "server_url: " + UrlWithPassword("http", 1) + "\n";
  const struct {
    std::string name;
    std::string content;
  } cases[] = {
      {"token given twice", secrets + "agent_token: " + kToken + "-again\n"},
      {"key as a list", std::string("payload_key: [") + kPayloadKey + "]\nagent_token: x\n"},
      {"token as a mapping", std::string("agent_token: {value: ") + kToken + "}\n"},
      {"token quoted and not closed",
       std::string("agent_token: \"") + kToken + "\n" + "payload_key: " + kPayloadKey + "\n"},
      {"broken line after the secrets", secrets + "interval_sec: [1, 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const Finished run =
        RunAgent(ORVO_AGENT_BINARY, {"-config", dir.Write("agent.yaml", c.content)}, seconds(10));
    ExpectNoSecretIn(c.name, run);
    EXPECT_EQ(run.exit_code, 1);
    const auto lines = LogMessages(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    EXPECT_EQ(lines[0].rfind("config: ", 0), 0u) << run.err;
  }
}

}  // namespace
}  // namespace orvo::testkit
