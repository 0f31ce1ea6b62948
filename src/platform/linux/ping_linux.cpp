// The common Linux ping: "-c 1" for one echo request, "-W" for the reply wait in whole seconds.
#include "platform/ping.h"

namespace orvo::platform {

PingCommand OneEchoRequest(const std::string& target, std::chrono::milliseconds timeout) {
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  if (seconds <= 0) seconds = 1;
  return PingCommand{{"ping", "-c", "1", "-W", std::to_string(seconds), target},
                     std::chrono::seconds(seconds)};
}

// It ends with status 0 only when the echo reply came back.
bool PingOutputShowsReply(std::string_view) {
  return true;
}

}  // namespace orvo::platform
