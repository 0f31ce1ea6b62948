#include "probes/reachability.h"

#include <regex>
#include <utility>

#include "base/saturate.h"
#include "base/unicode.h"
#include "encoding/parse_float.h"
#include "encoding/url.h"
#include "encoding/values.h"
#include "platform/ping.h"
#include "platform/tcp_dial.h"
#include "probes/probes.h"

namespace orvo::probes {
namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;

constexpr std::int64_t kDefaultFallbackPort = 443;
// ping bounds itself by its reply wait and its resolver's retries; this backstop only keeps a
// ping that hangs against all expectation from holding up the main loop for ever.
constexpr std::chrono::seconds kPingBackstop{30};
// A ping prints a few hundred bytes; a stand-in that prints more is not worth keeping.
constexpr std::size_t kPingOutputLimit = 64 * 1024;

double MillisecondsSince(const Clock& clock, MonoTime started) {
  return Milliseconds(clock.Monotonic() - started).count();
}

ReachabilityOutcome Down(std::string error, double latency_ms) {
  return ReachabilityOutcome{false, std::move(error), latency_ms};
}

ReachabilityOutcome Up(double latency_ms) {
  return ReachabilityOutcome{true, {}, latency_ms};
}

}  // namespace

std::optional<std::string> urlHostname(std::string_view url) {
  const Result<encoding::Url> parsed = encoding::ParseUrl(url);
  if (!parsed) return std::nullopt;
  return parsed->Hostname();
}

std::string dialAddress(std::string_view target, std::int64_t port) {
  return encoding::JoinHostPort(target, std::to_string(port));
}

std::optional<double> pingReplyTimeMs(std::string_view output) {
  // As RE2 reads "time[=<]([\d.]+)\s*ms": \d and \s are ASCII only.
  static const std::regex kTimePattern("time[=<]([0-9.]+)[\\t\\n\\f\\r ]*ms");
  std::match_results<std::string_view::const_iterator> match;
  if (!std::regex_search(output.begin(), output.end(), match, kTimePattern)) return std::nullopt;
  const std::string_view number(&*match[1].first, static_cast<std::size_t>(match[1].length()));
  const Result<double> parsed = encoding::ParseFloat(number);
  if (!parsed) return std::nullopt;
  return *parsed;
}

ReachabilityOutcome pingOnce(const platform::StopToken& stop, const std::string& target,
                             std::chrono::milliseconds timeout, platform::ProcessRunner& processes,
                             const Clock& clock) {
  const MonoTime started = clock.Monotonic();
  platform::PingCommand ping = platform::OneEchoRequest(target, timeout);

  platform::ProcessSpec spec;
  spec.argv = std::move(ping.argv);
  spec.timeout = ping.reply_wait + kPingBackstop;
  spec.stop = stop;
  spec.merge_stderr = true;
  spec.max_output = kPingOutputLimit;
  const platform::ProcessResult result = processes.Run(spec);
  const double elapsed_ms = MillisecondsSince(clock, started);

  // The error comes from what ping said, never from how it ended: no output reads as
  // "host unreachable".
  if (!result.Succeeded() || !platform::PingOutputShowsReply(result.output)) {
    return Down(shortProbeError(unicode::TrimSpace(result.output)), elapsed_ms);
  }
  return Up(pingReplyTimeMs(result.output).value_or(elapsed_ms));
}

ReachabilityOutcome tcpOnce(const platform::StopToken& stop, const std::string& target,
                            std::int64_t port, std::chrono::milliseconds timeout,
                            const Clock& clock) {
  const MonoTime started = clock.Monotonic();
  platform::DialOptions options;
  options.timeout = timeout;
  const Result<void> dialed = platform::DialTcp(dialAddress(target, port), options, stop);
  const double elapsed_ms = MillisecondsSince(clock, started);
  if (!dialed) return Down(shortProbeError(dialed.error().message), elapsed_ms);
  return Up(elapsed_ms);
}

ReachabilityPlan planReachability(const nlohmann::json& config) {
  using encoding::memberOrNull;
  ReachabilityPlan plan;
  plan.target = unicode::TrimSpace(encoding::asString(memberOrNull(config, "target")));
  if (plan.target.find("://") != std::string::npos) {
    // A target that does not parse as a URL is used as it is.
    if (std::optional<std::string> host = urlHostname(plan.target)) plan.target = std::move(*host);
  }
  plan.port = SaturatingInt64(encoding::asFloat(memberOrNull(config, "tcp_fallback_port")));
  if (plan.port <= 0) plan.port = kDefaultFallbackPort;
  plan.ping = !config.is_object() || !config.contains("prefer_icmp") ||
              encoding::asBool(memberOrNull(config, "prefer_icmp"));
  return plan;
}

ReachabilityOutcome runICMP(const platform::StopToken& stop, const nlohmann::json& config,
                            std::chrono::milliseconds timeout, platform::ProcessRunner& processes,
                            const Clock& clock) {
  const ReachabilityPlan plan = planReachability(config);
  if (plan.target.empty()) return Down("empty target", 0);
  std::optional<ReachabilityOutcome> ping;
  if (plan.ping) {
    ping = pingOnce(stop, plan.target, timeout, processes, clock);
    if (ping->up) return *ping;
  }
  ReachabilityOutcome tcp = tcpOnce(stop, plan.target, plan.port, timeout, clock);
  if (tcp.up) return tcp;
  // A failed ping always has a text, and it is the one reported.
  if (ping && !ping->error.empty()) tcp.error = std::move(ping->error);
  return tcp;
}

}  // namespace orvo::probes
