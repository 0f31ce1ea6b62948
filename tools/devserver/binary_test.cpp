// The orvo-devserver binary: --init, its refusals, serving over HTTP and HTTPS, and a clean
// stop on SIGINT and SIGTERM. The child-process helper runs ORVO_AGENT_BINARY, which this
// test program sets to the development server.
#include <signal.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "config/config.h"
#include "devserver/secrets.h"
#include "encoding/answer.h"
#include "encoding/values.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/files.h"
#include "testing/agent_process.h"

namespace orvo::devserver {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using DevserverProcess = testkit::AgentProcess;

constexpr char kDirectives[] = R"({"poll_interval_sec":20})";

// "http://127.0.0.1:PORT" from "orvo-devserver: listening on http://127.0.0.1:PORT (...".
std::string ListeningOrigin(const std::string& err) {
  const std::string marker = "listening on ";
  const auto start = err.find(marker);
  if (start == std::string::npos) return "";
  const auto from = start + marker.size();
  return err.substr(from, err.find(' ', from) - from);
}

TEST(DevserverBinary, InitWritesPrivateFilesWithMatchingAgentSettingsOnce) {
  testkit::TempDir dir;
  const std::string secrets_path = dir.path() + "/secrets.yaml";
  const std::string agent_path = dir.path() + "/agent.yaml";
  const auto init = testkit::RunAgent(
      ORVO_AGENT_BINARY,
      {"--init", "--secrets", secrets_path, "--agent-config", agent_path, "--port", "18443",
       "--tls-cert", dir.path() + "/c.pem", "--tls-key", dir.path() + "/k.pem"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_NE(init.out.find("orvo-devserver --secrets " + secrets_path + " --port 18443"),
            std::string::npos)
      << init.out;
  for (const std::string& path : {secrets_path, agent_path}) {
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600)) << path;
  }
  // No secret reaches the terminal.
  auto secrets = LoadSecrets(secrets_path);
  ASSERT_TRUE(secrets.ok()) << secrets.error().message;
  EXPECT_EQ(init.out.find(secrets->agent_token), std::string::npos);
  EXPECT_EQ(init.out.find(secrets->payload_key), std::string::npos);

  auto agent_config = config::Load(agent_path);
  ASSERT_TRUE(agent_config.ok()) << agent_config.error().message;
  EXPECT_EQ(agent_config->ServerURL, "https://127.0.0.1:18443");
  EXPECT_EQ(agent_config->AgentToken, secrets->agent_token);
  EXPECT_EQ(agent_config->PayloadKey, secrets->payload_key);
  EXPECT_TRUE(agent_config->InsecureTLS);

  const auto again = testkit::RunAgent(
      ORVO_AGENT_BINARY, {"--init", "--secrets", secrets_path, "--agent-config", agent_path});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find(secrets_path + " already exists"), std::string::npos) << again.err;
  EXPECT_EQ(*platform::ReadFile(secrets_path), SecretsText(*secrets));
}

TEST(DevserverBinary, RefusesReadableSecretsAndForeignAddresses) {
  testkit::TempDir dir;
  const std::string secrets_path = dir.Write("secrets.yaml", "agent_token: t\npayload_key: k\n");
  fs::permissions(secrets_path, fs::perms(0640), fs::perm_options::replace);
  const auto readable =
      testkit::RunAgent(ORVO_AGENT_BINARY, {"--secrets", secrets_path, "--port", "0"});
  EXPECT_EQ(readable.exit_code, 1);
  EXPECT_NE(readable.err.find("is readable by group or others (mode 0640)"), std::string::npos)
      << readable.err;

  fs::permissions(secrets_path, fs::perms(0600), fs::perm_options::replace);
  const auto foreign =
      testkit::RunAgent(ORVO_AGENT_BINARY, {"--secrets", secrets_path, "--listen", "0.0.0.0"});
  EXPECT_EQ(foreign.exit_code, 2);
  EXPECT_NE(foreign.err.find("refusing to listen on 0.0.0.0"), std::string::npos) << foreign.err;
}

struct ServeCase {
  const char* name;
  bool https;
  int stop_signal;
};

class DevserverServes : public testing::TestWithParam<ServeCase> {};

TEST_P(DevserverServes, AnswersASealedPushShowsTheHostAndStopsCleanly) {
  const ServeCase serve = GetParam();
  testkit::TempDir dir;
  auto secrets = MakeSecrets();
  ASSERT_TRUE(secrets.ok());
  const std::string secrets_path = dir.Write("secrets.yaml", SecretsText(*secrets));
  fs::permissions(secrets_path, fs::perms(0600), fs::perm_options::replace);
  const std::string log_path = dir.path() + "/log.jsonl";
  std::vector<std::string> args = {"--secrets", secrets_path,   "--port",
                                   "0",         "--directives", dir.Write("d.json", kDirectives),
                                   "--log",     log_path};
  const std::string cert = dir.path() + "/cert.pem";
  const std::string key = dir.path() + "/key.pem";
  if (serve.https) args.insert(args.end(), {"--tls-cert", cert, "--tls-key", key});

  DevserverProcess server(ORVO_AGENT_BINARY, args);
  // The line comes in pieces on an unbuffered stream: wait for what follows the origin.
  ASSERT_TRUE(server.WaitForErr(" (status page at ", seconds(10))) << server.Err();
  const std::string origin = ListeningOrigin(server.Err());
  ASSERT_EQ(origin.rfind(serve.https ? "https://127.0.0.1:" : "http://127.0.0.1:", 0), 0u)
      << origin;
  if (serve.https) {
    EXPECT_EQ(fs::status(key).permissions(), fs::perms(0600));
  }

  httplib::Client client(origin);
  if (serve.https) {
    client.set_ca_cert_path(cert.c_str());
    client.enable_server_certificate_verification(true);
  }
  auto sealed = payloadcrypto::EncryptJSON(
      secrets->payload_key, R"({"hostname":"bin-host","metrics":[{"key":"cpu.usage_percent",)"
                            R"("value":7,"ts":"2026-01-01T00:00:00Z"}]})");
  ASSERT_TRUE(sealed.ok());
  const httplib::Headers headers = {{"X-ORVO-Agent-Token", secrets->agent_token},
                                    {"X-ORVO-Payload-Enc", "v1"}};
  const auto answer =
      client.Post("/api/monitoring/agent/push", headers, payloadcrypto::EnvelopeText(*sealed),
                  "application/orvo-agent+encrypted");
  ASSERT_TRUE(answer) << httplib::to_string(answer.error());
  ASSERT_EQ(answer->status, 200) << answer->body;
  auto envelope = encoding::ReadAnswer(answer->body);
  ASSERT_TRUE(envelope.ok());
  auto opened =
      payloadcrypto::DecryptJSON(secrets->payload_key, {{"v", encoding::strVal(*envelope, "v")},
                                                        {"n", encoding::strVal(*envelope, "n")},
                                                        {"c", encoding::strVal(*envelope, "c")}});
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(*opened, nlohmann::json::parse(kDirectives));

  const auto refused = client.Get("/api/monitoring/agent/config");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);

  const auto page = client.Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("<h2>bin-host</h2>"), std::string::npos) << page->body;

  server.Signal(serve.stop_signal);
  const testkit::Finished run = server.Wait(seconds(10));
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.err.find("orvo-devserver: stopped"), std::string::npos) << run.err;
  EXPECT_NE(run.out.find(" push bin-host sealed: 1 readings, cpu 7.0%, mem -"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find(" config 401 from 127.0.0.1: missing agent token"), std::string::npos)
      << run.out;
  std::ifstream log(log_path);
  std::size_t lines = 0;
  for (std::string line; std::getline(log, line);) ++lines;
  EXPECT_EQ(lines, 2u);
}

INSTANTIATE_TEST_SUITE_P(Modes, DevserverServes,
                         testing::Values(ServeCase{"HttpSigint", false, SIGINT},
                                         ServeCase{"HttpsSigterm", true, SIGTERM}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace orvo::devserver
