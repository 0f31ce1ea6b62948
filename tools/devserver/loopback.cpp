#include "devserver/loopback.h"

#include <charconv>

#include "base/ascii.h"

namespace orvo::devserver {
namespace {

bool IsIpv4Loopback(std::string_view text) {
  for (int part = 0; part < 4; ++part) {
    const std::size_t dot = text.find('.');
    const std::string_view piece = part < 3 ? text.substr(0, dot) : text;
    if ((part < 3 && dot == std::string_view::npos) || piece.empty() || piece.size() > 3) {
      return false;
    }
    if (piece.size() > 1 && piece[0] == '0') return false;  // no octal look-alikes
    int value = -1;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    if (ec != std::errc() || end != piece.data() + piece.size() || value > 255) return false;
    if (part == 0 && value != 127) return false;
    if (part < 3) text.remove_prefix(dot + 1);
  }
  return true;
}

bool IsPort(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

bool IsLoopbackAddress(std::string_view address) {
  return address == "::1" || EqualsIgnoringAsciiCase(address, "localhost") ||
         IsIpv4Loopback(address);
}

bool IsLoopbackHostHeader(std::string_view host) {
  if (host.starts_with('[')) {
    const std::size_t close = host.find(']');
    if (close == std::string_view::npos || host.substr(1, close - 1) != "::1") return false;
    const std::string_view rest = host.substr(close + 1);
    return rest.empty() || (rest[0] == ':' && IsPort(rest.substr(1)));
  }
  const std::size_t colon = host.find(':');
  if (colon != std::string_view::npos && !IsPort(host.substr(colon + 1))) return false;
  const std::string_view name = host.substr(0, colon);
  return EqualsIgnoringAsciiCase(name, "localhost") || IsIpv4Loopback(name);
}

}  // namespace orvo::devserver
