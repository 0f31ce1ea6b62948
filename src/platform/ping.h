// How this platform's ping command sends one echo request, and how its output shows a reply.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::platform {

struct PingCommand {
  std::vector<std::string> argv;         // "ping" (found on the PATH) and its arguments
  std::chrono::milliseconds reply_wait;  // how long the command itself waits for the reply
};

// One echo request to target, waiting for the reply as close to `timeout` as the command's
// own option allows (never less than its smallest step).
PingCommand OneEchoRequest(const std::string& target, std::chrono::milliseconds timeout);

// Whether the output of a ping that ended with status 0 shows a reply from the target: a ping
// may end with status 0 when only a router on the way answered.
bool PingOutputShowsReply(std::string_view output);

}  // namespace orvo::platform
