#include "devserver/commands.h"

#include <filesystem>

#include "base/clock.h"
#include "devserver/directives_source.h"
#include "devserver/exchange.h"
#include "devserver/exchange_log.h"
#include "devserver/host_board.h"
#include "devserver/http_server.h"
#include "devserver/private_file.h"
#include "devserver/secrets.h"

namespace orvo::devserver {
namespace {

constexpr std::int64_t kStopCheckMs = 3'600'000;

int Fail(std::ostream& err, const std::string& message) {
  err << "orvo-devserver: " << message << '\n' << std::flush;
  return 1;
}

// The command that serves with the same address, port and certificate as options.
std::string ServeCommand(const Options& options) {
  std::string command = "orvo-devserver --secrets " + options.secrets_path;
  if (options.address != "127.0.0.1") command += " --listen " + options.address;
  if (options.port != 8080) command += " --port " + std::to_string(options.port);
  if (options.tls) {
    command +=
        " --tls-cert " + options.tls->certificate_path + " --tls-key " + options.tls->key_path;
  }
  return command;
}

}  // namespace

int RunInit(const Options& options, std::ostream& out, std::ostream& err) {
  std::error_code ec;
  for (const std::string& path : {options.secrets_path, options.agent_config_path}) {
    if (std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found) {
      return Fail(err, path + " already exists; remove it or choose another file");
    }
  }
  auto secrets = MakeSecrets();
  if (!secrets.ok()) return Fail(err, secrets.error().message);
  if (auto written = WriteNewFile(options.secrets_path, SecretsText(*secrets), 0600);
      !written.ok()) {
    return Fail(err, written.error().message);
  }
  const std::string url = ServerUrl(options.tls.has_value(), options.address, options.port);
  if (auto written = WriteNewFile(options.agent_config_path,
                                  AgentConfigSnippet(*secrets, url, options.tls.has_value()), 0600);
      !written.ok()) {
    std::filesystem::remove(options.secrets_path, ec);
    return Fail(err, written.error().message);
  }
  out << "wrote the token and key to " << options.secrets_path << "\nwrote the agent settings for "
      << url << " to " << options.agent_config_path << "\nstart the server with:\n  "
      << ServeCommand(options) << "\nand give the agent a configuration with those settings.\n"
      << std::flush;
  return 0;
}

int Serve(const Options& options, const platform::StopToken& stop, std::ostream& out,
          std::ostream& err) {
  auto secrets = LoadSecrets(options.secrets_path);
  if (!secrets.ok()) return Fail(err, "secrets: " + secrets.error().message);

  DirectivesSource directives(options.directives_path);
  if (auto loaded = directives.Load(); !loaded.ok()) {
    return Fail(err, "directives: " + loaded.error().message);
  }
  auto log = ExchangeLog::Open(options.log_path);
  if (!log.ok()) return Fail(err, "log: " + log.error().message);

  ListenSettings listen{options.address, options.port, options.tls};
  if (options.tls) {
    auto made = EnsureSelfSignedCertificate(*options.tls, options.address);
    if (!made.ok()) return Fail(err, "tls: " + made.error().message);
    if (*made) {
      err << "orvo-devserver: made a self-signed certificate " << options.tls->certificate_path
          << " with its key " << options.tls->key_path << '\n';
    }
  }

  SystemClock clock;
  HostBoard board;
  ExchangeHandler handler(ExchangeSettings{std::move(*secrets), !options.allow_non_loopback},
                          directives, **log, board, out, clock);
  auto server = HttpServer::Start(handler, listen);
  if (!server.ok()) return Fail(err, server.error().message);

  err << "orvo-devserver: listening on " << (*server)->origin() << " (status page at "
      << (*server)->origin() << "/)\norvo-devserver: directives "
      << (options.directives_path.empty() ? std::string("{}") : "from " + options.directives_path)
      << ", exchanges logged to " << options.log_path << '\n'
      << std::flush;

  while (!platform::WaitForStop(stop, kStopCheckMs)) {
  }
  (*server)->Stop();
  err << "orvo-devserver: stopped\n" << std::flush;
  return 0;
}

}  // namespace orvo::devserver
