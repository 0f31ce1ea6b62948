// The three periodic pushes: metrics, heartbeat and network.
#include <string>

#include "agent/agent.h"
#include "base/version.h"

namespace orvo::agent {

namespace {

// The services with every empty effect replaced by the real one.
AgentServices WithRealEffects(AgentServices services) {
  DirectiveEffects& effects = services.effects;
  if (!effects.deployFiles) effects.deployFiles = agentscp::DeployFiles;
  if (!effects.runProbe) {
    effects.runProbe = [&processes = services.processes, &clock = services.clock](
                           const platform::StopToken& stop, const probes::Definition& definition) {
      return probes::runOne(stop, definition, processes, clock);
    };
  }
  if (!effects.hashFile) effects.hashFile = scripts::hashFileSHA256;
  return services;
}

}  // namespace

Agent::Agent(AgentServices services, collector::HostInfo host)
    : s_(WithRealEffects(std::move(services))),
      current_host_(std::move(host)),
      scripts_runner_(s_.processes, s_.clock, s_.effects.hashFile),
      probes_runner_(s_.clock, s_.effects.runProbe) {}

void Agent::RefreshHost() {
  current_host_ = collector::CollectHostInfo(s_.reader, s_.config.Hostname);
}

messages::PushPayload Agent::HostPayload(const collector::HostInfo& host) const {
  messages::PushPayload payload;
  payload.Hostname = host.Hostname;
  payload.IPAddress = host.IPAddress;
  payload.OSFamily = host.OSFamily;
  payload.OSVersion = host.OSVersion;
  payload.Arch = host.Arch;
  payload.AgentVersion = orvo::AgentVersion;
  return payload;
}

bool Agent::InventorySyncDue() const {
  if (!lastInventorySync_.has_value()) return true;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(s_.clock.Monotonic() - *lastInventorySync_);
  return elapsed.count() >= s_.config.ScriptsSyncInterval;
}

void Agent::pushMetrics() {
  if (InventorySyncDue()) syncInventory();
  std::vector<messages::MetricReading> readings = s_.collector.CollectMetrics();
  // One interface listing gives both the identity's address and the address map.
  auto addresses = collector::CollectNetIfaceIPs(s_.reader);
  current_host_ = collector::CollectHostInfo(s_.reader, s_.config.Hostname, addresses);
  messages::PushPayload payload = HostPayload(current_host_);
  payload.NetIfaceIPs = std::move(addresses);
  payload.Metrics = readings;
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log("push error: " + answer.error().message);
    return;
  }
  handleDirectives(&answer.value(), readings, 0);
  s_.log.Log("push ok: " + std::to_string(readings.size()) + " metrics");
}

void Agent::pushHeartbeat() {
  RefreshHost();
  messages::PushPayload payload = HostPayload(current_host_);
  payload.PushKind = "heartbeat";
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log("heartbeat push error: " + answer.error().message);
    return;
  }
  intervals_.applyIntervalDirectives(&answer.value());
}

void Agent::pushNetwork() {
  std::vector<messages::MetricReading> readings = s_.collector.CollectNetworkMetricsReadings();
  if (readings.empty()) return;
  const std::size_t count = readings.size();
  auto addresses = collector::CollectNetIfaceIPs(s_.reader);
  current_host_ = collector::CollectHostInfo(s_.reader, s_.config.Hostname, addresses);
  messages::PushPayload payload = HostPayload(current_host_);
  payload.NetIfaceIPs = std::move(addresses);
  payload.Metrics = std::move(readings);
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log("network push error: " + answer.error().message);
    return;
  }
  intervals_.applyIntervalDirectives(&answer.value());
  DeployAndAcknowledge(&answer.value());
  s_.log.Log("network push ok: " + std::to_string(count) + " metrics");
}

}  // namespace orvo::agent
