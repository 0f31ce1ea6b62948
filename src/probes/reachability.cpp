#include "probes/reachability.h"

#include <regex>
#include <utility>

#include "base/saturate.h"
#include "base/unicode.h"
#include "encoding/parse_float.h"
#include "encoding/values.h"
#include "platform/tcp_dial.h"
#include "probes/probes.h"

namespace orvo::probes {
namespace {

using Milliseconds = std::chrono::duration<double, std::milli>;
using SteadyClock = std::chrono::steady_clock;

constexpr std::int64_t kDefaultFallbackPort = 443;
// ping bounds itself by its reply wait and its resolver's retries; this backstop only keeps a
// ping that hangs against all expectation from holding up the main loop for ever.
constexpr std::chrono::seconds kPingBackstop{30};
// A ping prints a few hundred bytes; a stand-in that prints more is not worth keeping.
constexpr std::size_t kPingOutputLimit = 64 * 1024;

double MillisecondsSince(SteadyClock::time_point started) {
  return Milliseconds(SteadyClock::now() - started).count();
}

ReachabilityOutcome Down(std::string error, double latency_ms) {
  return ReachabilityOutcome{false, std::move(error), latency_ms};
}

ReachabilityOutcome Up(double latency_ms) {
  return ReachabilityOutcome{true, {}, latency_ms};
}

// The parts of Go's net/url parser that decide whether a URL parses and what its host is.

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

bool IsAlphanumeric(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// ASCII bytes a host may hold unescaped (Go's shouldEscape in host mode, inverted).
bool AllowedInHost(unsigned char c) {
  return IsAlphanumeric(c) ||
         std::string_view("!$&'()*+,;=:[]<>\"-_.~").find(static_cast<char>(c)) !=
             std::string_view::npos;
}

// Go's unescape modes that Parse uses; the others behave alike for parsing.
enum class Escaping { kHost, kZone, kOther };

// Go's unescape: decodes %XX and refuses a malformed escape; in a host, also ASCII bytes that
// must not appear and escapes of ASCII bytes (other than %25).
std::optional<std::string> Unescape(std::string_view text, Escaping mode) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2])) return std::nullopt;
      const auto byte = static_cast<unsigned char>(Unhex(text[i + 1]) << 4 | Unhex(text[i + 2]));
      const bool percent = text.substr(i, 3) == "%25";
      if (mode == Escaping::kHost && Unhex(text[i + 1]) < 8 && !percent) return std::nullopt;
      if (mode == Escaping::kZone && !percent && byte != ' ' &&
          (byte >= 0x80 || !AllowedInHost(byte))) {
        return std::nullopt;
      }
      out += static_cast<char>(byte);
      i += 3;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (mode != Escaping::kOther && byte < 0x80 && !AllowedInHost(byte)) return std::nullopt;
    out += c;
    ++i;
  }
  return out;
}

// Go's validOptionalPort: empty, or ":" followed by digits only.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  return port.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// Go's parseHost: the host with its port as stored in URL.Host.
std::optional<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::nullopt;
    if (!ValidOptionalPort(host.substr(close + 1))) return std::nullopt;
    // "%25" opens an IPv6 zone, which may escape more than the rest of a host.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      auto address = Unescape(host.substr(0, zone), Escaping::kHost);
      auto zone_text = Unescape(host.substr(zone, close - zone), Escaping::kZone);
      auto rest = Unescape(host.substr(close), Escaping::kHost);
      if (!address || !zone_text || !rest) return std::nullopt;
      return *address + *zone_text + *rest;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    if (!ValidOptionalPort(host.substr(colon))) return std::nullopt;
  }
  return Unescape(host, Escaping::kHost);
}

// Go's validUserinfo.
bool ValidUserinfo(std::string_view userinfo) {
  for (const char c : userinfo) {
    if (IsAlphanumeric(static_cast<unsigned char>(c))) continue;
    if (std::string_view("-._:~!$&'()*+,;=%@").find(c) == std::string_view::npos) return false;
  }
  return true;
}

// Go's getScheme: the scheme and the rest; nullopt for "missing protocol scheme".
std::optional<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return std::pair{std::string_view(), url};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::nullopt;
      return std::pair{url.substr(0, i), url.substr(i + 1)};
    }
    return std::pair{std::string_view(), url};
  }
  return std::pair{std::string_view(), url};
}

// Go's URL.Host after url.Parse(text), or nullopt when Parse fails.
std::optional<std::string> ParseUrlHost(std::string_view text) {
  const std::size_t hash = text.find('#');
  const std::string_view url = text.substr(0, hash);
  if (hash != std::string_view::npos && !Unescape(text.substr(hash + 1), Escaping::kOther)) {
    return std::nullopt;
  }
  for (const char c : url) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return std::nullopt;
  }
  if (url == "*") return std::string();
  const auto scheme_and_rest = SplitScheme(url);
  if (!scheme_and_rest) return std::nullopt;
  const auto [scheme, after_scheme] = *scheme_and_rest;
  std::string_view rest = after_scheme;
  if (rest.size() >= 1 && rest.back() == '?' && rest.find('?') == rest.size() - 1) {
    rest.remove_suffix(1);
  } else {
    rest = rest.substr(0, rest.find('?'));
  }
  if (rest.substr(0, 1) != "/") {
    // A rootless path after a scheme is opaque: no host.
    if (!scheme.empty()) return std::string();
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) return std::nullopt;
  }
  std::string host;
  if ((!scheme.empty() || rest.substr(0, 3) != "///") && rest.substr(0, 2) == "//") {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    const std::size_t at = authority.rfind('@');
    auto parsed = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!parsed) return std::nullopt;
    if (at != std::string_view::npos) {
      const std::string_view userinfo = authority.substr(0, at);
      if (!ValidUserinfo(userinfo) || !Unescape(userinfo, Escaping::kOther)) return std::nullopt;
    }
    host = std::move(*parsed);
  }
  if (!Unescape(rest, Escaping::kOther)) return std::nullopt;
  return host;
}

// Go's URL.Hostname: the port and the brackets of an IPv6 literal taken off.
std::string HostnameOf(std::string_view host) {
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return std::string(host);
}

}  // namespace

std::optional<std::string> urlHostname(std::string_view url) {
  const std::optional<std::string> host = ParseUrlHost(url);
  if (!host) return std::nullopt;
  return HostnameOf(*host);
}

std::string dialAddress(std::string_view target, std::int64_t port) {
  std::string address;
  if (target.find(':') != std::string_view::npos) {
    address.append("[").append(target).append("]");
  } else {
    address.append(target);
  }
  return address + ":" + std::to_string(port);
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
                             std::chrono::milliseconds timeout,
                             platform::ProcessRunner& processes) {
  const auto started = SteadyClock::now();
  std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  if (seconds <= 0) seconds = 1;

  platform::ProcessSpec spec;
  spec.argv = {"ping", "-c", "1", "-W", std::to_string(seconds), target};
  spec.timeout = std::chrono::seconds(seconds) + kPingBackstop;
  spec.stop = stop;
  spec.merge_stderr = true;
  spec.max_output = kPingOutputLimit;
  const platform::ProcessResult result = processes.Run(spec);
  const double elapsed_ms = MillisecondsSince(started);

  // The error comes from what ping said, never from how it ended: no output reads as
  // "host unreachable".
  if (!result.Succeeded()) {
    return Down(shortProbeError(unicode::TrimSpace(result.output)), elapsed_ms);
  }
  return Up(pingReplyTimeMs(result.output).value_or(elapsed_ms));
}

ReachabilityOutcome tcpOnce(const platform::StopToken& stop, const std::string& target,
                            std::int64_t port, std::chrono::milliseconds timeout) {
  const auto started = SteadyClock::now();
  platform::DialOptions options;
  options.timeout = timeout;
  const Result<void> dialed = platform::DialTcp(dialAddress(target, port), options, stop);
  const double elapsed_ms = MillisecondsSince(started);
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
                            std::chrono::milliseconds timeout, platform::ProcessRunner& processes) {
  const ReachabilityPlan plan = planReachability(config);
  if (plan.target.empty()) return Down("empty target", 0);
  std::optional<ReachabilityOutcome> ping;
  if (plan.ping) {
    ping = pingOnce(stop, plan.target, timeout, processes);
    if (ping->up) return *ping;
  }
  ReachabilityOutcome tcp = tcpOnce(stop, plan.target, plan.port, timeout);
  if (tcp.up) return tcp;
  // A failed ping always has a text, and it is the one reported.
  if (ping && !ping->error.empty()) tcp.error = std::move(ping->error);
  return tcp;
}

}  // namespace orvo::probes
