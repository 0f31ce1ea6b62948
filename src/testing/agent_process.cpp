#include "testing/agent_process.h"

#include <csignal>
#include <cstddef>
#include <sstream>

namespace orvo::testkit {
namespace {

bool IsStamp(const std::string& line) {
  if (line.size() < 20) return false;
  const char* pattern = "dddd/dd/dd dd:dd:dd ";
  for (std::size_t i = 0; i < 20; ++i) {
    const char want = pattern[i];
    const char got = line[i];
    if (want == 'd' ? (got < '0' || got > '9') : got != want) return false;
  }
  return true;
}

}  // namespace

Finished RunAgent(const std::string& program, const std::vector<std::string>& args,
                  std::chrono::milliseconds timeout) {
  AgentProcess agent(program, args);
  return agent.Wait(timeout);
}

StoppedRun RunAgentUntil(const std::string& program, const std::vector<std::string>& args,
                         const std::string& log_text, std::chrono::milliseconds wait,
                         std::chrono::milliseconds exit_wait) {
  AgentProcess agent(program, args);
  const bool reached = agent.WaitForErr(log_text, wait);
  agent.Signal(SIGTERM);
  StoppedRun run{agent.Wait(exit_wait)};
  run.reached = reached;
  return run;
}

std::vector<std::string> LogMessages(const std::string& err) {
  std::vector<std::string> messages;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) {
    messages.push_back(IsStamp(line) ? line.substr(20) : line);
  }
  return messages;
}

}  // namespace orvo::testkit
