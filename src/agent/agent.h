// The running agent: the state shared by the push cycles, the answer handling and the loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/intervals.h"
#include "agentscp/deploy.h"
#include "base/clock.h"
#include "base/logger.h"
#include "client/client.h"
#include "collector/collector.h"
#include "collector/host_info.h"
#include "config/config.h"
#include "messages/messages.h"
#include "platform/process.h"
#include "platform/stop.h"
#include "platform/system_reader.h"
#include "probes/probes.h"
#include "scripts/scripts.h"

namespace orvo::agent {

// The side effects of directives that no service object above carries. Tests and fuzzing
// replace them with fakes that touch no file and no network; an empty member means the real one.
struct DirectiveEffects {
  // Writes an "scp_deploy" array's files below the managed directory (agentscp::DeployFiles).
  std::function<std::vector<agentscp::DeployAck>(std::string_view dir,
                                                 std::span<const nlohmann::json> items)>
      deployFiles;
  // Runs one probe (probes::runOne with the agent's process runner and clock).
  probes::ProbeFunction runProbe;
  // Hashes the file of a "file_hash" script (scripts::hashFileSHA256).
  scripts::FileHasher hashFile;
};

// The loop's sleep between ticks: true when the stop came first (platform::WaitForStop).
using StopWait = std::function<bool(const platform::StopToken& stop, std::int64_t timeout_ms)>;

// Everything the agent works with, built by the entry function (or a test) and owned there.
struct AgentServices {
  const config::Config& config;
  client::Client& client;
  platform::SystemReader& reader;
  collector::Collector& collector;
  platform::ProcessRunner& processes;
  const Clock& clock;
  Logger& log;
  platform::StopToken stop;
  DirectiveEffects effects = {};
  StopWait waitForStop = {};  // empty means the real one
};

// All work happens on one thread, one piece at a time; only the stop token is touched from
// elsewhere (it is cancelled by the signal watch).
class Agent {
 public:
  Agent(AgentServices services, collector::HostInfo host);

  IntervalState& intervals() { return intervals_; }
  const collector::HostInfo& currentHost() const { return current_host_; }

  // Start-up: the directives fetch, the first inventory sync and the first metrics push.
  void FetchDirectives();

  void pushMetrics();
  void pushHeartbeat();
  void pushNetwork();
  void syncInventory();

  // Acts on a push answer: intervals and deployments at every depth, scripts and probes at
  // depths 0 and 1 with their results pushed and those answers handled one level deeper. The
  // probe definitions are moved out of the answer, which is not read again.
  void handleDirectives(nlohmann::json* directives,
                        const std::vector<messages::MetricReading>& base_readings, int depth);

  // Writes the answer's "scp_deploy" files and returns their acknowledgements.
  std::vector<messages::DeployAckItem> deployFromDirectives(const nlohmann::json* directives);
  void pushDeployAcks(std::vector<messages::DeployAckItem> acks);

  // Runs the timers until the stop token is cancelled.
  void RunLoop();

 private:
  messages::PushPayload HostPayload(const collector::HostInfo& host) const;
  // Writes the host's identity and the agent's version into a kept payload.
  static void FillHost(messages::PushPayload& payload, const collector::HostInfo& host);
  // Deploys the answer's files and acknowledges them in a push of their own.
  void DeployAndAcknowledge(const nlohmann::json* directives);
  // Pushes base readings followed by results, then handles the answer one level deeper.
  void PushResults(messages::PushPayload payload, const std::vector<messages::MetricReading>& base,
                   std::vector<messages::MetricReading> readings, const char* error_prefix,
                   int depth);
  void runScriptsStep(const nlohmann::json& items,
                      const std::vector<messages::MetricReading>& base_readings, int depth);
  void runProbesStep(nlohmann::json items,
                     const std::vector<messages::MetricReading>& base_readings, int depth);
  void RefreshHost();
  bool InventorySyncDue() const;

  AgentServices s_;
  IntervalState intervals_;
  collector::HostInfo current_host_;
  scripts::Runner scripts_runner_;
  probes::Runner probes_runner_;
  // When the last inventory sync succeeded; empty until one has.
  std::optional<MonoTime> lastInventorySync_;
  // The bodies of the periodic pushes and the address map behind the identity, kept from push
  // to push and rewritten in place, so that a steady push reuses their memory. The readings of
  // a metrics push stay in its payload while its answer is acted on.
  messages::PushPayload metrics_payload_;
  messages::PushPayload network_payload_;
  messages::PushPayload heartbeat_payload_;
  std::map<std::string, std::string> host_iface_ips_;
};

}  // namespace orvo::agent
