#include "collector/host_info.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "base/ascii.h"
#include "base/unicode.h"

namespace orvo::collector {
namespace {

constexpr std::string_view kVirtualPrefixes[] = {
    "veth",       "br-",       "docker", "virbr", "vnet",   "tap",       "tun",  "cali",
    "flannel",    "cni",       "kube",   "ifb",   "dummy",  "gre",       "sit",  "lxc",
    "nvethernet", "vethernet", "ip6tnl", "teql",  "wintun", "wireguard", "wg",   "nordlynx",
    "tailscale",  "zt",        "utun",   "awdl",  "llw",    "vmenet",    "anpi",
};

constexpr std::string_view kVirtualFragments[] = {
    "virtual", "hyper-v", "openvpn",  "wintun",      "wireguard",
    "nordvpn", "hamachi", "zerotier", "tap-windows",
};

constexpr std::string_view kWiredOrWirelessFragments[] = {
    "eth", "ens", "enp", "enx", "eno", "em", "en", "wlan", "wl", "wi_fi", "wifi", "ethernet",
};

constexpr std::string_view kTunnelFragments[] = {
    "tun", "tap", "wg", "wintun", "wireguard", "openvpn", "nordlynx", "vpn", "tailscale",
};

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The form every name test works on: trimmed of Unicode white space, lower-cased rune by rune.
// Interface names are nearly always ASCII, whose lower case needs no Unicode tables; every
// push looks at every name.
std::string NormalizedName(std::string_view name) {
  const std::string_view trimmed = unicode::TrimSpace(name);
  if (!IsAscii(trimmed)) return unicode::ToLower(trimmed);
  std::string lower(trimmed);
  std::transform(lower.begin(), lower.end(), lower.begin(), AsciiLower);
  return lower;
}

bool ContainsAny(std::string_view text, std::span<const std::string_view> fragments) {
  for (const auto fragment : fragments) {
    if (text.find(fragment) != std::string_view::npos) return true;
  }
  return false;
}

bool StartsWithAny(std::string_view text, std::span<const std::string_view> prefixes) {
  for (const auto prefix : prefixes) {
    if (text.starts_with(prefix)) return true;
  }
  return false;
}

bool IsLoopbackName(std::string_view normalized) {
  return normalized == "lo" || normalized.find("loopback") != std::string_view::npos;
}

// The IPv4 form of a 4-byte address or of an IPv4-mapped IPv6 address (::ffff:a.b.c.d).
std::optional<std::array<std::uint8_t, 4>> AsIPv4(const std::vector<std::uint8_t>& ip) {
  if (ip.size() == 4) return std::array<std::uint8_t, 4>{ip[0], ip[1], ip[2], ip[3]};
  if (ip.size() != 16) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    if (ip[i] != 0) return std::nullopt;
  }
  if (ip[10] != 0xFF || ip[11] != 0xFF) return std::nullopt;
  return std::array<std::uint8_t, 4>{ip[12], ip[13], ip[14], ip[15]};
}

std::string DottedDecimal(const std::array<std::uint8_t, 4>& ip) {
  std::string text;
  text.reserve(15);
  for (std::size_t i = 0; i < ip.size(); ++i) {
    if (i > 0) text.push_back('.');
    text.append(std::to_string(ip[i]));
  }
  return text;
}

// The first IPv4 address given with its mask that is not in 127.0.0.0/8.
std::optional<std::string> FirstUsableIPv4(const std::vector<platform::InterfaceAddress>& list) {
  for (const auto& address : list) {
    if (!address.with_mask) continue;
    const auto ipv4 = AsIPv4(address.ip);
    if (!ipv4 || (*ipv4)[0] == 127) continue;
    return DottedDecimal(*ipv4);
  }
  return std::nullopt;
}

// Every field but the address.
HostInfo NameAndSystem(platform::SystemReader& reader, std::string_view configured_hostname) {
  HostInfo info;
  if (!configured_hostname.empty()) {
    info.Hostname = std::string(configured_hostname);
  } else if (auto hostname = reader.Hostname(); hostname.ok()) {
    info.Hostname = std::move(*hostname);
  }
  std::tie(info.OSFamily, info.OSVersion) = resolveOSIdentity(reader);
  info.Arch = platform::kArch;
  return info;
}

}  // namespace

bool isLoopbackInterface(std::string_view name) {
  return IsLoopbackName(NormalizedName(name));
}

bool isVirtualInterface(std::string_view name) {
  const std::string normalized = NormalizedName(name);
  return IsLoopbackName(normalized) || StartsWithAny(normalized, kVirtualPrefixes) ||
         ContainsAny(normalized, kVirtualFragments);
}

int ifacePreferenceScore(std::string_view name, std::string_view address) {
  const std::string normalized = NormalizedName(name);
  const std::string_view addr = unicode::TrimSpace(address);
  int score = ContainsAny(normalized, kWiredOrWirelessFragments) ? 90 : 50;
  if (normalized.find("беспровод") != std::string::npos) score += 40;
  if (ContainsAny(normalized, kTunnelFragments)) score -= 80;
  if (addr.starts_with("10.8.") || addr.starts_with("10.9.")) score -= 60;
  if (addr.starts_with("100.64.") || addr.starts_with("100.127.")) score -= 40;
  return score;
}

std::string SanitizeIface(std::string_view name) {
  std::string_view rest = unicode::TrimSpace(name);
  std::string out;
  out.reserve(rest.size());
  bool after_separator = false;
  if (IsAscii(rest)) {
    // The same rule on ASCII: its letters and digits are the only ones it has.
    for (const char c : rest) {
      if (IsAsciiLetterOrDigit(c)) {
        out.push_back(AsciiLower(c));
        after_separator = false;
      } else if (!after_separator) {
        out.push_back('_');
        after_separator = true;
      }
    }
    rest = {};
  }
  while (!rest.empty()) {
    const unicode::Rune rune = unicode::DecodeRune(rest);
    rest.remove_prefix(rune.size);
    if (unicode::IsLetter(rune.value) || unicode::IsDecimalDigit(rune.value)) {
      unicode::AppendUtf8(out, unicode::ToLower(rune.value));
      after_separator = false;
    } else if (!after_separator) {
      out.push_back('_');
      after_separator = true;
    }
  }
  const auto first = out.find_first_not_of('_');
  if (first == std::string::npos) return "iface";
  const auto last = out.find_last_not_of('_');
  return out.substr(first, last - first + 1);
}

std::map<std::string, std::string> CollectNetIfaceIPs(platform::SystemReader& reader) {
  std::map<std::string, std::string> ips;
  UpdateNetIfaceIPs(reader, ips);
  return ips;
}

void UpdateNetIfaceIPs(platform::SystemReader& reader, std::map<std::string, std::string>& ips) {
  auto interfaces = reader.Interfaces();
  if (!interfaces.ok()) {
    ips.clear();
    return;
  }
  // An address is never the empty text: an entry left empty below was not found this time.
  for (auto& entry : ips) entry.second.clear();
  for (const auto& iface : *interfaces) {
    if (!iface.up || iface.loopback) continue;
    // The virtual rule covers loopback names as well.
    if (isVirtualInterface(iface.name)) continue;
    if (!iface.addresses) continue;
    if (auto ipv4 = FirstUsableIPv4(*iface.addresses)) {
      ips.insert_or_assign(SanitizeIface(iface.name), std::move(*ipv4));
    }
  }
  std::erase_if(ips, [](const auto& entry) { return entry.second.empty(); });
}

std::string PrimaryIPv4(platform::SystemReader& reader) {
  return PrimaryIPv4(CollectNetIfaceIPs(reader));
}

std::string PrimaryIPv4(const std::map<std::string, std::string>& iface_ips) {
  const std::string* best = nullptr;
  int best_score = INT_MIN;
  for (const auto& [key, address] : iface_ips) {
    const int score = ifacePreferenceScore(key, address);
    if (best == nullptr || score > best_score || (score == best_score && address < *best)) {
      best_score = score;
      best = &address;
    }
  }
  return best != nullptr ? *best : std::string();
}

std::pair<std::string, std::string> resolveOSIdentity(platform::SystemReader& reader) {
  auto platform = reader.HostPlatform();
  if (!platform.ok()) return {platform::kOsFamilyFallback, std::string()};
  std::string family = std::move(platform->family);
  if (family.empty()) family = platform::kOsFamilyFallback;
  return {std::move(family), std::move(platform->version)};
}

HostInfo CollectHostInfo(platform::SystemReader& reader, std::string_view configured_hostname) {
  HostInfo info = NameAndSystem(reader, configured_hostname);
  info.IPAddress = PrimaryIPv4(reader);
  return info;
}

HostInfo CollectHostInfo(platform::SystemReader& reader, std::string_view configured_hostname,
                         const std::map<std::string, std::string>& iface_ips) {
  HostInfo info = NameAndSystem(reader, configured_hostname);
  info.IPAddress = PrimaryIPv4(iface_ips);
  return info;
}

}  // namespace orvo::collector
