#include "devserver/agent_run_test_support.h"

#include <signal.h>

#include <fstream>
#include <optional>
#include <utility>

#include "devserver/tls_files.h"

namespace orvo::devserver {

std::vector<nlohmann::json> ReadJsonLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) {
    nlohmann::json parsed = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_discarded()) lines.push_back(std::move(parsed));
  }
  return lines;
}

InProcessDevserver::InProcessDevserver(Secrets secrets, std::string log_path,
                                       std::unique_ptr<ExchangeLog> log,
                                       DirectivesSource& directives, bool https)
    : secrets_(std::move(secrets)),
      log_path_(std::move(log_path)),
      log_(std::move(log)),
      handler_(ExchangeSettings{secrets_, true}, directives, *log_, board_, console_, clock_),
      https_(https) {}

Result<std::unique_ptr<InProcessDevserver>> InProcessDevserver::Start(const std::string& dir,
                                                                      DirectivesSource& directives,
                                                                      bool https) {
  auto secrets = MakeSecrets();
  if (!secrets.ok()) return secrets.error();
  std::string log_path = dir + "/exchanges.jsonl";
  auto log = ExchangeLog::Open(log_path);
  if (!log.ok()) return log.error();
  ListenSettings listen{"127.0.0.1", 0, std::nullopt};
  if (https) {
    listen.tls = TlsFiles{dir + "/cert.pem", dir + "/key.pem"};
    auto made = EnsureSelfSignedCertificate(*listen.tls, listen.address);
    if (!made.ok()) return made.error();
  }
  std::unique_ptr<InProcessDevserver> devserver(new InProcessDevserver(
      std::move(*secrets), std::move(log_path), std::move(*log), directives, https));
  auto server = HttpServer::Start(devserver->handler_, listen);
  if (!server.ok()) return server.error();
  devserver->server_ = std::move(*server);
  return devserver;
}

testkit::AgentProcess StartAgent(const testkit::TempDir& dir, const InProcessDevserver& server,
                                 const AgentSetup& setup) {
  std::string config =
      setup.sealed
          ? AgentConfigSnippet(server.secrets(), server.origin(), server.https())
          : "server_url: " + server.origin() + "\nagent_token: " + server.secrets().agent_token +
                "\nencrypt_payload: false\n" + (server.https() ? "insecure_tls: true\n" : "");
  config += "hostname: " + setup.hostname + "\ninstall_dir: " + dir.path() +
            "\nagent_scp_dir: " + ManagedDir(dir.path()) + "\ninterval_sec: 60\n";
  return testkit::AgentProcess(ORVO_AGENT_BINARY, {"-config", dir.Write("agent.yaml", config)});
}

testkit::Finished StopAgent(testkit::AgentProcess& agent, std::chrono::milliseconds timeout) {
  agent.Signal(SIGTERM);
  return agent.Wait(timeout);
}

}  // namespace orvo::devserver
