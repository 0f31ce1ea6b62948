// The running agent: the state shared by the push cycles, the answer handling and the loop.
#pragma once

#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "agent/intervals.h"
#include "base/clock.h"
#include "base/logger.h"
#include "client/client.h"
#include "client/messages.h"
#include "collector/collector.h"
#include "collector/host_info.h"
#include "config/config.h"
#include "platform/stop.h"
#include "platform/system_reader.h"

namespace orvo::agent {

// Everything the agent works with, built by the entry function (or a test) and owned there.
struct AgentServices {
  const config::Config& config;
  client::Client& client;
  platform::SystemReader& reader;
  collector::Collector& collector;
  const Clock& clock;
  Logger& log;
  platform::StopToken stop;
};

// All work happens on one thread, one piece at a time; only the stop token is touched from
// elsewhere (it is cancelled by the signal watch).
class Agent {
 public:
  Agent(AgentServices services, collector::HostInfo host);

  IntervalState& intervals() { return intervals_; }
  const collector::HostInfo& currentHost() const { return currentHost_; }

  // Start-up: the directives fetch, the first inventory sync and the first metrics push.
  void FetchDirectives();

  void pushMetrics();
  void pushHeartbeat();
  void pushNetwork();
  void syncInventory();

  // Acts on a push answer: intervals at every depth; deployments, scripts and probes as
  // they are built in.
  void handleDirectives(const nlohmann::json* directives,
                        const std::vector<client::MetricReading>& base_readings, int depth);

  // Runs the timers until the stop token is cancelled.
  void RunLoop();

 private:
  client::PushPayload HostPayload(const collector::HostInfo& host) const;
  void RefreshHost();
  bool InventorySyncDue() const;

  AgentServices s_;
  IntervalState intervals_;
  collector::HostInfo currentHost_;
  // When the last inventory sync succeeded; empty until one has.
  std::optional<MonoTime> lastInventorySync_;
};

}  // namespace orvo::agent
