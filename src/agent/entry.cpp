#include "agent/entry.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "agent/agent.h"
#include "agent/intervals.h"
#include "agent/options.h"
#include "base/clock.h"
#include "base/logger.h"
#include "base/version.h"
#include "client/client.h"
#include "collector/collector.h"
#include "collector/host_info.h"
#include "config/config.h"
#include "platform/files.h"
#include "platform/http_transport.h"
#include "platform/local_zone.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/signal_watch.h"
#include "platform/stop.h"
#include "platform/system_reader.h"

namespace orvo::agent {
namespace {

constexpr unsigned kManagedDirMode = 0755;

}  // namespace

int Main(const std::vector<std::string>& command, std::ostream& log_output) {
  platform::IgnoreBrokenPipe();
  if (auto http = platform::InitHttp(); !http.ok()) {
    std::fprintf(stderr, "%s\n", http.error().message.c_str());
    return 1;
  }

  const std::string program = command.empty() ? "orvo-agent" : command.front();
  const std::vector<std::string> args(command.begin() + (command.empty() ? 0 : 1), command.end());
  const ParsedCommandLine command_line =
      ParseCommandLine(program, args, platform::kDefaultConfigPath);
  if (!command_line.run) {
    std::fputs(command_line.error_output.c_str(), stderr);
    return command_line.exit_code;
  }
  const Options& options = command_line.options;
  if (options.version) {
    std::printf("%s\n", orvo::AgentVersion);
    return 0;
  }

  SystemClock clock;
  platform::SystemLocalZone zone;
  Logger log(log_output, clock, zone);

  // A fatal start-up error: its line, then exit status 1.
  const auto fatal = [&log](std::string_view message) {
    log.Log(message);
    return 1;
  };
  auto loaded = config::Load(options.config);
  if (!loaded.ok()) return fatal("config: " + loaded.error().message);
  const config::Config& cfg = loaded.value();
  if (cfg.ServerURL.empty() || cfg.AgentToken.empty()) {
    return fatal("server_url and agent_token are required in config");
  }
  if (cfg.EncryptPayload && cfg.PayloadKey.empty()) {
    return fatal("encrypt_payload requires payload_key in config");
  }

  if (auto made = platform::MakeDirs(cfg.AgentScpDir, kManagedDirMode); !made.ok()) {
    log.Log("agent-scp mkdir: " + made.error().message);
  }

  client::Client client(client::ClientSettings{
      .ServerURL = cfg.ServerURL,
      .AgentToken = cfg.AgentToken,
      .PayloadKey = cfg.PayloadKey,
      .EncryptPayload = cfg.EncryptPayload,
      .InsecureTLS = cfg.InsecureTLS,
  });

  const auto processes = platform::MakeProcessRunner();

  // The reader takes its first CPU snapshot now, so the first reading covers the time since
  // start.
  const auto reader = platform::MakeSystemReader();
  collector::Collector collector(*reader, clock);
  collector::HostInfo currentHost = collector::CollectHostInfo(*reader, cfg.Hostname);

  platform::StopSource stop;
  const platform::SignalWatch signal_watch(stop);

  log.Log(std::string("ORVO Agent ") + orvo::AgentVersion + " starting for " +
          currentHost.Hostname + " (" + currentHost.OSFamily + ")");
  log.Log("install_dir=" + cfg.InstallDir + " agent_scp=" + cfg.AgentScpDir);

  Agent agent(AgentServices{.config = cfg,
                            .client = client,
                            .reader = *reader,
                            .collector = collector,
                            .processes = *processes,
                            .clock = clock,
                            .log = log,
                            .stop = stop.Token()},
              std::move(currentHost));
  agent.intervals().setIntervals(
      cfg.IntervalSec, cfg.NetworkIntervalSec > 0 ? cfg.NetworkIntervalSec : cfg.IntervalSec,
      cfg.HeartbeatIntervalSec);
  agent.FetchDirectives();
  agent.syncInventory();
  agent.pushMetrics();
  agent.RunLoop();

  log.Log("shutdown");
  return 0;
}

}  // namespace orvo::agent
