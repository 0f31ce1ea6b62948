// Windows' ping: "-n 1" for one echo request, "-w" for the reply wait in milliseconds (it has
// no "-c" or "-W").
#include "platform/ping.h"

namespace orvo::platform {

PingCommand OneEchoRequest(const std::string& target, std::chrono::milliseconds timeout) {
  const std::int64_t milliseconds = timeout.count() <= 0 ? 1 : timeout.count();
  return PingCommand{{"ping", "-n", "1", "-w", std::to_string(milliseconds), target},
                     std::chrono::milliseconds(milliseconds)};
}

// Windows' ping also ends with status 0 when a router answers "Destination host unreachable"
// for the target. Only a reply from the target itself carries its time to live ("TTL=", in
// every language the command speaks) or, for IPv6, which has no TTL field, its round-trip time
// ("time=12ms", "time<1ms"; other languages name it otherwise, and such a reply is not seen).
bool PingOutputShowsReply(std::string_view output) {
  return output.find("TTL=") != std::string_view::npos ||
         output.find("time=") != std::string_view::npos ||
         output.find("time<") != std::string_view::npos;
}

}  // namespace orvo::platform
