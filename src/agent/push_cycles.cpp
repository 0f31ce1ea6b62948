// The three periodic pushes: metrics, heartbeat and network.
#include <charconv>
#include <string>

#include "agent/agent.h"
#include "base/version.h"

namespace orvo::agent {

namespace {

// The services with every empty effect and an empty wait replaced by the real one.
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
  if (!services.waitForStop) services.waitForStop = platform::WaitForStop;
  return services;
}

// Logs "BEFORE COUNT AFTER" without joining them into a text of its own first.
void LogCount(Logger& log, std::string_view before, std::size_t count, std::string_view after) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, count).ptr;
  log.Log({before, std::string_view(digits, static_cast<std::size_t>(end - digits)), after});
}

}  // namespace

Agent::Agent(AgentServices services, collector::HostInfo host)
    : s_(WithRealEffects(std::move(services))),
      current_host_(std::move(host)),
      scripts_runner_(s_.processes, s_.clock, s_.effects.hashFile),
      probes_runner_(s_.clock, s_.effects.runProbe) {}

void Agent::RefreshHost() {
  collector::UpdateNetIfaceIPs(s_.reader, host_iface_ips_);
  current_host_ = collector::CollectHostInfo(s_.reader, s_.config.Hostname, host_iface_ips_);
}

messages::PushPayload Agent::HostPayload(const collector::HostInfo& host) const {
  messages::PushPayload payload;
  FillHost(payload, host);
  return payload;
}

void Agent::FillHost(messages::PushPayload& payload, const collector::HostInfo& host) {
  payload.Hostname = host.Hostname;
  payload.IPAddress = host.IPAddress;
  payload.OSFamily = host.OSFamily;
  payload.OSVersion = host.OSVersion;
  payload.Arch = host.Arch;
  payload.AgentVersion = orvo::AgentVersion;
}

bool Agent::InventorySyncDue() const {
  if (!lastInventorySync_.has_value()) return true;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::seconds>(s_.clock.Monotonic() - *lastInventorySync_);
  return elapsed.count() >= s_.config.ScriptsSyncInterval;
}

void Agent::pushMetrics() {
  if (InventorySyncDue()) syncInventory();
  messages::PushPayload& payload = metrics_payload_;
  s_.collector.CollectMetrics(payload.Metrics);
  // One interface listing gives both the identity's address and the address map.
  collector::UpdateNetIfaceIPs(s_.reader, payload.NetIfaceIPs);
  current_host_ = collector::CollectHostInfo(s_.reader, s_.config.Hostname, payload.NetIfaceIPs);
  FillHost(payload, current_host_);
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log("push error: " + answer.error().message);
    return;
  }
  handleDirectives(&answer.value(), payload.Metrics, 0);
  LogCount(s_.log, "push ok: ", payload.Metrics.size(), " metrics");
}

void Agent::pushHeartbeat() {
  RefreshHost();
  messages::PushPayload& payload = heartbeat_payload_;
  FillHost(payload, current_host_);
  payload.PushKind = "heartbeat";
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log("heartbeat push error: " + answer.error().message);
    return;
  }
  intervals_.applyIntervalDirectives(&answer.value());
}

void Agent::pushNetwork() {
  messages::PushPayload& payload = network_payload_;
  s_.collector.CollectNetworkMetricsReadings(payload.Metrics);
  if (payload.Metrics.empty()) return;
  const std::size_t count = payload.Metrics.size();
  collector::UpdateNetIfaceIPs(s_.reader, payload.NetIfaceIPs);
  current_host_ = collector::CollectHostInfo(s_.reader, s_.config.Hostname, payload.NetIfaceIPs);
  FillHost(payload, current_host_);
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log("network push error: " + answer.error().message);
    return;
  }
  intervals_.applyIntervalDirectives(&answer.value());
  DeployAndAcknowledge(&answer.value());
  LogCount(s_.log, "network push ok: ", count, " metrics");
}

}  // namespace orvo::agent
