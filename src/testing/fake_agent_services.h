// An agent over faked services for tests and fuzz targets: a system reader with one interface,
// a clock moved by hand, a collector over the two, a log kept as text and a stop source.
#pragma once

#include <sstream>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "base/logger.h"
#include "collector/collector.h"
#include "collector/host_info.h"
#include "config/config.h"
#include "platform/stop.h"
#include "testing/fake_clock.h"
#include "testing/fake_system_reader.h"

namespace orvo::testkit {

// Header-only, so that only the programs that build an agent link the agent library, not
// everything that links the testing one.
class FakeAgentServices {
 public:
  FakeAgentServices() {
    reader.interfaces = {
        {"eth0", true, false, std::vector<platform::InterfaceAddress>{{{10, 0, 0, 7}, true}}}};
    reader.net_counters = {{"eth0", 1000, 2000}};
  }
  FakeAgentServices(const FakeAgentServices&) = delete;
  FakeAgentServices& operator=(const FakeAgentServices&) = delete;

  // The configuration, client and process runner are the caller's; they and these fakes must
  // outlive the agent.
  agent::Agent MakeAgent(const config::Config& config, client::Client& client,
                         platform::ProcessRunner& processes, agent::DirectiveEffects effects = {}) {
    return agent::Agent(agent::AgentServices{.config = config,
                                             .client = client,
                                             .reader = reader,
                                             .collector = collector,
                                             .processes = processes,
                                             .clock = clock,
                                             .log = log,
                                             .stop = stop.Token(),
                                             .effects = std::move(effects)},
                        collector::CollectHostInfo(reader, config.Hostname));
  }

  FakeSystemReader reader;
  FakeClock clock;
  collector::Collector collector{reader, clock};
  std::ostringstream log_text;
  FakeZone zone;
  Logger log{log_text, clock, zone};
  platform::StopSource stop;
};

}  // namespace orvo::testkit
