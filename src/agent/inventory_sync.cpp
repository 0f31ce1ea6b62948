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
  std::vector<client::ScriptsSyncEntry> entries;
  entries.reserve(scan.items.size());
  for (agentscp::InventoryItem& item : scan.items) {
    entries.push_back({.ModTime = item.ModTime,
                       .Name = std::move(item.Name),
                       .RelPath = std::move(item.RelPath),
                       .SHA256 = std::move(item.SHA256),
                       .Size = item.Size});
  }
  auto answer = s_.client.SyncScriptsInventory(s_.stop, s_.config.InstallDir, entries);
  if (!answer.ok()) {
    s_.log.Log("agent-scp sync: " + answer.error().message);
    return;
  }
  lastInventorySync_ = s_.clock.Monotonic();
  s_.log.Log("agent-scp sync ok: " + std::to_string(entries.size()) + " files");
  DeployAndAcknowledge(&answer.value());
}

}  // namespace orvo::agent
