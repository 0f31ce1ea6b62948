// The reachability probe: one ping, and a TCP connection to a fallback port when that fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "platform/process.h"
#include "platform/stop.h"

namespace orvo::probes {

struct ReachabilityOutcome {
  bool up = false;
  std::string error;
  double latencyMs = 0;
};

// What runICMP reads from a probe's configuration.
struct ReachabilityPlan {
  // "target" trimmed; a URL (holding "://") that Go's parser accepts is reduced to its host
  // name. Empty: nothing is tried.
  std::string target;
  // "tcp_fallback_port" truncated toward zero; 443 when absent or not above 0.
  std::int64_t port = 443;
  // false when "prefer_icmp" is present and asBool reads it as false (null included).
  bool ping = true;
};
ReachabilityPlan planReachability(const nlohmann::json& config);

// Probes config["target"] (a host name, an IP address, or a URL whose host is taken): one ping
// unless "prefer_icmp" is present and false, then a TCP connection to "tcp_fallback_port"
// (443 when absent or not above 0) when the ping did not answer. Down with "empty target"
// when there is no target. A run takes up to about twice `timeout`; a stop ends it at once.
// Latencies are measured on the clock's monotonic time.
ReachabilityOutcome runICMP(const platform::StopToken& stop, const nlohmann::json& config,
                            std::chrono::milliseconds timeout, platform::ProcessRunner& processes,
                            const Clock& clock);

// One "ping -c 1 -W SECONDS TARGET" (the command found on the PATH, SECONDS the whole seconds
// of `timeout`, at least 1), killed by a stop. Up with the reply line's round-trip time, or the
// time the command took when no reply line has one; down with shortProbeError of its output.
ReachabilityOutcome pingOnce(const platform::StopToken& stop, const std::string& target,
                             std::chrono::milliseconds timeout, platform::ProcessRunner& processes,
                             const Clock& clock);

// One TCP connection to dialAddress(target, port), name lookup included in `timeout`, closed at
// once. Up or down with the time the attempt took; down with shortProbeError of the dial error.
ReachabilityOutcome tcpOnce(const platform::StopToken& stop, const std::string& target,
                            std::int64_t port, std::chrono::milliseconds timeout,
                            const Clock& clock);

// The host name Go's url.Parse and URL.Hostname find in `url`: no user information, no port,
// no brackets around an IPv6 literal, percent-escapes decoded. nullopt when Go's parser refuses
// the URL.
std::optional<std::string> urlHostname(std::string_view url);

// "[target]:port" when the target holds a colon (an IPv6 literal), else "target:port".
std::string dialAddress(std::string_view target, std::int64_t port);

// The round-trip time in milliseconds on ping's reply line ("time=0.045 ms", "time<1ms"), from
// the first match of the time pattern; nullopt when there is none or its number does not parse.
std::optional<double> pingReplyTimeMs(std::string_view output);

}  // namespace orvo::probes
