// What the agent does with the server's answers.
#include "agent/agent.h"

namespace orvo::agent {

void Agent::FetchDirectives() {
  auto directives = s_.client.FetchConfig(s_.stop);
  if (!directives.ok()) {
    s_.log.Log("config fetch: " + directives.error().message + " (using local interval_sec=" +
               std::to_string(intervals_.Current().metrics) + ")");
    return;
  }
  intervals_.applyIntervalDirectives(&directives.value());
}

void Agent::handleDirectives(const nlohmann::json* directives,
                             const std::vector<client::MetricReading>& /*base_readings*/,
                             int /*depth*/) {
  intervals_.applyIntervalDirectives(directives);
}

}  // namespace orvo::agent
