// What the agent does with the server's answers.
#include "encoding/directives.h"
#include "agent/agent.h"
#include "agentscp/deploy.h"

namespace orvo::agent {
namespace {

// Nested script and probe pushes stop at this depth.
constexpr int kMaxDirectiveDepth = 2;

// The member when it is a JSON array; any other type counts as absent.
template <typename Json>
Json* ArrayMember(Json* directives, const char* key) {
  if (directives == nullptr || !directives->is_object()) return nullptr;
  const auto it = directives->find(key);
  return it != directives->end() && it->is_array() ? &*it : nullptr;
}

// Says how many elements of a list the answer reader left out over its limit, if any.
void LogOverLimit(Logger& log, const nlohmann::json& list, const char* list_name,
                  const char* items) {
  const std::size_t over = encoding::ElementsOverLimit(list);
  if (over == 0) return;
  log.Log(std::string(list_name) + ": " + std::to_string(over) + " " + items +
          " over the limit of " + std::to_string(encoding::kListItemLimit) + " per answer ignored");
}

}  // namespace

void Agent::FetchDirectives() {
  auto directives = s_.client.FetchConfig(s_.stop);
  if (!directives.ok()) {
    s_.log.Log("config fetch: " + directives.error().message +
               " (using local interval_sec=" + std::to_string(intervals_.Current().metrics) + ")");
    return;
  }
  intervals_.applyIntervalDirectives(&directives.value());
  DeployAndAcknowledge(&directives.value());
}

void Agent::handleDirectives(nlohmann::json* directives,
                             const std::vector<messages::MetricReading>& base_readings, int depth) {
  intervals_.applyIntervalDirectives(directives);
  if (directives == nullptr) return;
  DeployAndAcknowledge(directives);

  const nlohmann::json* scripts = ArrayMember(directives, "scripts");
  nlohmann::json* probe_items = ArrayMember(directives, "probes");
  if (depth >= kMaxDirectiveDepth) {
    const std::string limit = std::to_string(kMaxDirectiveDepth);
    if (scripts != nullptr) s_.log.Log("skip nested scripts push: depth >= " + limit);
    if (probe_items != nullptr) s_.log.Log("skip nested probes push: depth >= " + limit);
    return;
  }
  if (scripts != nullptr) runScriptsStep(*scripts, base_readings, depth);
  if (probe_items != nullptr) runProbesStep(std::move(*probe_items), base_readings, depth);
}

void Agent::runScriptsStep(const nlohmann::json& items,
                           const std::vector<messages::MetricReading>& base_readings, int depth) {
  LogOverLimit(s_.log, items, "scripts", "script(s)");
  scripts::Collection collected = scripts_runner_.Collect(scripts::parseScripts(items));
  if (collected.readings.empty() && collected.results.empty()) return;
  RefreshHost();
  messages::PushPayload payload = HostPayload(current_host_);
  payload.ScriptResults = std::move(collected.results);
  PushResults(std::move(payload), base_readings, std::move(collected.readings),
              "push scripts error: ", depth);
}

void Agent::runProbesStep(nlohmann::json items,
                          const std::vector<messages::MetricReading>& base_readings, int depth) {
  LogOverLimit(s_.log, items, "probes", "probe(s)");
  probes_runner_.Sync(probes::ParseDefinitions(std::move(items)));
  probes::Collection collected = probes_runner_.Collect(s_.stop);
  if (collected.readings.empty() && collected.acks.empty()) return;
  RefreshHost();
  messages::PushPayload payload = HostPayload(current_host_);
  payload.ProbeAcks = std::move(collected.acks);
  PushResults(std::move(payload), base_readings, std::move(collected.readings),
              "push probes error: ", depth);
}

void Agent::PushResults(messages::PushPayload payload,
                        const std::vector<messages::MetricReading>& base,
                        std::vector<messages::MetricReading> readings, const char* error_prefix,
                        int depth) {
  payload.Metrics.reserve(base.size() + readings.size());
  payload.Metrics.assign(base.begin(), base.end());
  payload.Metrics.insert(payload.Metrics.end(), std::make_move_iterator(readings.begin()),
                         std::make_move_iterator(readings.end()));
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log(error_prefix + answer.error().message);
    return;
  }
  handleDirectives(&answer.value(), base, depth + 1);
}

void Agent::DeployAndAcknowledge(const nlohmann::json* directives) {
  std::vector<messages::DeployAckItem> acks = deployFromDirectives(directives);
  if (!acks.empty()) pushDeployAcks(std::move(acks));
}

std::vector<messages::DeployAckItem> Agent::deployFromDirectives(const nlohmann::json* directives) {
  const nlohmann::json* files = ArrayMember(directives, "scp_deploy");
  // The answer reader keeps only a count of the elements that are not deployment items.
  const std::size_t received = files == nullptr ? 0 : encoding::ElementCount(*files);
  if (received == 0) return {};
  s_.log.Log("scp_deploy: received " + std::to_string(received) + " file(s) from server");
  LogOverLimit(s_.log, *files, "scp_deploy", "file(s)");
  const auto& elements = files->get_ref<const nlohmann::json::array_t&>();
  std::vector<agentscp::DeployAck> acks = s_.effects.deployFiles(s_.config.AgentScpDir, elements);
  for (const agentscp::DeployAck& ack : acks) {
    if (ack.OK) {
      s_.log.Log("scp deploy ok: id=" + std::to_string(ack.DeploymentID) + " -> " +
                 s_.config.AgentScpDir);
    } else {
      s_.log.Log("scp deploy failed: id=" + std::to_string(ack.DeploymentID) + " " + ack.Error);
    }
  }
  return acks;
}

void Agent::pushDeployAcks(std::vector<messages::DeployAckItem> acks) {
  if (acks.empty()) return;
  // A fresh identity for this payload only; currentHost stays as it was.
  messages::PushPayload payload =
      HostPayload(collector::CollectHostInfo(s_.reader, s_.config.Hostname));
  const std::size_t count = acks.size();
  payload.DeployAck = std::move(acks);
  auto answer = s_.client.Push(s_.stop, payload);
  if (!answer.ok()) {
    s_.log.Log("deploy ack push error: " + answer.error().message);
    return;
  }
  s_.log.Log("deploy ack confirmed: " + std::to_string(count) + " file(s)");
}

}  // namespace orvo::agent
