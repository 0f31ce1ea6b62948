#include "platform/service.h"

#include <iostream>

namespace orvo::platform {

// A service manager on Linux starts the agent as a console program: its log is standard error.
int RunAgentProcess(const std::vector<std::string>& command, AgentEntry entry) {
  return entry(command, std::cerr);
}

}  // namespace orvo::platform
