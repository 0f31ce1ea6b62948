// The development server in the test's own process and the real agent as a child pushing to
// it, for the tests that watch the two together.
#pragma once

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "devserver/directives_source.h"
#include "devserver/exchange.h"
#include "devserver/exchange_log.h"
#include "devserver/host_board.h"
#include "devserver/http_server.h"
#include "devserver/secrets.h"
#include "testing/agent_process.h"

namespace orvo::devserver {

// The log's complete lines; the server may be writing the last one while it is read.
std::vector<nlohmann::json> ReadJsonLines(const std::string& path);

// A server on a free loopback port with fresh secrets, answering from `directives`, its
// exchanges logged to DIR/exchanges.jsonl. With https it serves a self-signed certificate
// made at DIR/cert.pem (key at DIR/key.pem).
class InProcessDevserver {
 public:
  static Result<std::unique_ptr<InProcessDevserver>> Start(const std::string& dir,
                                                           DirectivesSource& directives,
                                                           bool https);
  InProcessDevserver(const InProcessDevserver&) = delete;
  InProcessDevserver& operator=(const InProcessDevserver&) = delete;

  const Secrets& secrets() const { return secrets_; }
  bool https() const { return https_; }
  int port() const { return server_->port(); }
  const std::string& origin() const { return server_->origin(); }
  const std::string& log_path() const { return log_path_; }
  // What the server wrote to its console; complete once it is stopped.
  std::string console() const { return console_.str(); }

  void Stop() { server_->Stop(); }

 private:
  InProcessDevserver(Secrets secrets, std::string log_path, std::unique_ptr<ExchangeLog> log,
                     DirectivesSource& directives, bool https);

  Secrets secrets_;
  std::string log_path_;
  std::unique_ptr<ExchangeLog> log_;
  HostBoard board_;
  std::ostringstream console_;
  SystemClock clock_;
  ExchangeHandler handler_;
  bool https_;
  // Last, so that it stops serving before anything it hands requests to goes.
  std::unique_ptr<HttpServer> server_;
};

// The agent's managed directory when it runs in `dir` (which is its install directory).
inline std::string ManagedDir(const std::string& dir) {
  return dir + "/scp";
}

struct AgentSetup {
  std::string hostname;
  bool sealed = true;  // false: plain JSON bodies, encrypt_payload off
};

// Starts the agent on a configuration written to DIR/agent.yaml: pushing to `server` (without
// verifying a self-signed certificate), files in `dir`, metrics once a minute.
testkit::AgentProcess StartAgent(const testkit::TempDir& dir, const InProcessDevserver& server,
                                 const AgentSetup& setup);

// Asks the agent to stop as the service manager does, by SIGTERM to its process id, and
// waits for it to end.
testkit::Finished StopAgent(testkit::AgentProcess& agent, std::chrono::milliseconds timeout);

}  // namespace orvo::devserver
