// The inventory sync: the runnable files of the managed directory, reported to the server.
#include "agent/agent.h"
#include "agentscp/scan.h"

namespace orvo::agent {

void Agent::syncInventory() {
  agentscp::ScanResult scan = agentscp::ScanDirectory(s_.config.AgentScpDir);
  if (scan.error.has_value()) {
    s_.log.Log("agent-scp scan: " + scan.error->message);
    return;
  }
  auto answer = s_.client.SyncScriptsInventory(s_.stop, s_.config.InstallDir, scan.items);
  if (!answer.ok()) {
    s_.log.Log("agent-scp sync: " + answer.error().message);
    return;
  }
  lastInventorySync_ = s_.clock.Monotonic();
  s_.log.Log("agent-scp sync ok: " + std::to_string(scan.items.size()) + " files");
  DeployAndAcknowledge(&answer.value());
}

}  // namespace orvo::agent
