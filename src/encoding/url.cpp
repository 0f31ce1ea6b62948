#include "encoding/url.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/unicode.h"

namespace orvo::encoding {
namespace {

// The parts of a URL, each with its own set of bytes that must be percent-escaped (the
// encoding modes of Go's net/url).
enum class Mode { kPath, kHost, kZone, kUserPassword, kQueryComponent, kFragment };

bool OneOf(char c, std::string_view set) {
  return set.find(c) != std::string_view::npos;
}

// Whether a byte must be percent-escaped in the part `mode` names. Letters, digits and
// -_.~ never are; a host keeps the sub-delimiters and the brackets, colon and quotes an IPv6
// literal or a zone may hold; the other reserved bytes depend on the part ('?' ends a path,
// '@', '/', '?' and ':' are escaped in user information, every one in a query component and
// none in a fragment). As Go's shouldEscape decides.
bool ShouldEscape(unsigned char c, Mode mode) {
  if (IsAsciiLetterOrDigit(static_cast<char>(c))) return false;
  const char ch = static_cast<char>(c);
  if ((mode == Mode::kHost || mode == Mode::kZone) && OneOf(ch, "!$&'()*+,;=:[]<>\"")) {
    return false;
  }
  if (OneOf(ch, "-_.~")) return false;
  if (OneOf(ch, "$&+,/:;=?@")) {
    switch (mode) {
      case Mode::kPath:
        return ch == '?';
      case Mode::kUserPassword:
        return ch == '@' || ch == '/' || ch == '?' || ch == ':';
      case Mode::kQueryComponent:
        return true;
      case Mode::kFragment:
        return false;
      case Mode::kHost:
      case Mode::kZone:
        break;
    }
  }
  if (mode == Mode::kFragment && OneOf(ch, "!()*")) return false;
  return true;
}

Error EscapeError(std::string_view text) {
  return Error{"invalid URL escape " + unicode::GoQuote(text)};
}

// Undoes percent-escapes (and, in a query component, turns '+' into a space). A '%' must be
// followed by two hexadecimal digits. In a host an escape may only stand for a byte beyond
// ASCII (or be %25); in a zone it may not stand for a byte a host must escape, the space and
// %25 excepted; and neither may hold, unescaped, an ASCII byte that must be escaped. As Go's
// unescape does.
Result<std::string> Unescape(std::string_view s, Mode mode) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !IsHexDigit(s[i + 1]) || !IsHexDigit(s[i + 2])) {
        return EscapeError(s.substr(i, 3));
      }
      const auto byte =
          static_cast<unsigned char>(HexDigitValue(s[i + 1]) << 4 | HexDigitValue(s[i + 2]));
      const bool percent = s.substr(i, 3) == "%25";
      if (mode == Mode::kHost && HexDigitValue(s[i + 1]) < 8 && !percent) {
        return EscapeError(s.substr(i, 3));
      }
      if (mode == Mode::kZone && !percent && byte != ' ' && ShouldEscape(byte, Mode::kHost)) {
        return EscapeError(s.substr(i, 3));
      }
      out.push_back(static_cast<char>(byte));
      i += 3;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if ((mode == Mode::kHost || mode == Mode::kZone) && byte < 0x80 && ShouldEscape(byte, mode)) {
      return Error{"invalid character " + unicode::GoQuote(s.substr(i, 1)) + " in host name"};
    }
    out.push_back(mode == Mode::kQueryComponent && c == '+' ? ' ' : c);
    ++i;
  }
  return out;
}

// Percent-escapes every byte that must be escaped in the part `mode` names, with upper-case
// hexadecimal digits; a space in a query component becomes '+'. As Go's escape does.
std::string Escape(std::string_view s, Mode mode) {
  static constexpr char kUpperHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (!ShouldEscape(byte, mode)) {
      out.push_back(c);
    } else if (c == ' ' && mode == Mode::kQueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kUpperHex[byte >> 4]);
      out.push_back(kUpperHex[byte & 15]);
    }
  }
  return out;
}

// Whether an already escaped text may be kept as written: it holds only bytes that need no
// escape in the part, the sub-delimiters, ':', '@', the brackets and '%'. As Go's
// validEncoded decides.
bool ValidEncoded(std::string_view s, Mode mode) {
  for (const char c : s) {
    if (OneOf(c, "!$&'()*+,;=:@[]%")) continue;
    if (ShouldEscape(static_cast<unsigned char>(c), mode)) return false;
  }
  return true;
}

bool HasControlByte(std::string_view s) {
  for (const char c : s) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

// A port part is empty, or ":" followed by digits only (none at all allowed), as Go's
// validOptionalPort decides.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port.front() != ':') return false;
  return port.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// The host of an authority, unescaped. A bracketed IPv6 literal may be followed by a port
// part only, and its zone (from "%25" to the bracket) is unescaped by the zone's rules; in any
// other host the text after the last ':' must be digits or nothing. As Go's parseHost reads
// it.
Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') {
    const std::size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Error{"missing ']' in host"};
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Error{"invalid port " + unicode::GoQuote(colon_port) + " after host"};
    }
    // "%25" opens an IPv6 zone, which may hold more than the rest of a host.
    const std::size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      Result<std::string> address = Unescape(host.substr(0, zone), Mode::kHost);
      if (!address) return address.error();
      Result<std::string> zone_text = Unescape(host.substr(zone, close - zone), Mode::kZone);
      if (!zone_text) return zone_text.error();
      Result<std::string> rest = Unescape(host.substr(close), Mode::kHost);
      if (!rest) return rest.error();
      return *address + *zone_text + *rest;
    }
  } else if (const std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view colon_port = host.substr(colon);
    if (!ValidOptionalPort(colon_port)) {
      return Error{"invalid port " + unicode::GoQuote(colon_port) + " after host"};
    }
  }
  return Unescape(host, Mode::kHost);
}

// User information may hold letters, digits, the unreserved and sub-delimiter bytes, ':',
// '%' and '@'; anything else makes the URL invalid. As Go's validUserinfo decides.
bool ValidUserinfo(std::string_view userinfo) {
  for (const char c : userinfo) {
    if (IsAsciiLetterOrDigit(c)) continue;
    if (!OneOf(c, "-._:~!$&'()*+,;=%@")) return false;
  }
  return true;
}

Result<void> ParseAuthority(std::string_view authority, Url& url) {
  const std::size_t at = authority.rfind('@');
  Result<std::string> host =
      ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  url.host = std::move(*host);
  if (at == std::string_view::npos) return Ok();
  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error{"net/url: invalid userinfo"};
  url.has_user = true;
  const std::size_t colon = userinfo.find(':');
  Result<std::string> username = Unescape(userinfo.substr(0, colon), Mode::kUserPassword);
  if (!username) return username.error();
  url.username = std::move(*username);
  if (colon != std::string_view::npos) {
    Result<std::string> password = Unescape(userinfo.substr(colon + 1), Mode::kUserPassword);
    if (!password) return password.error();
    url.password = std::move(*password);
    url.password_set = true;
  }
  return Ok();
}

Result<void> SetPath(Url& url, std::string_view written) {
  Result<std::string> path = Unescape(written, Mode::kPath);
  if (!path) return path.error();
  url.path = std::move(*path);
  url.raw_path = Escape(url.path, Mode::kPath) == written ? std::string() : std::string(written);
  return Ok();
}

// Parses everything but the fragment: scheme, then query, then an opaque part or an authority
// and a path. As Go's parse with viaRequest false reads it.
Result<Url> ParseWithoutFragment(std::string_view raw) {
  if (HasControlByte(raw)) return Error{"net/url: invalid control character in URL"};
  Url url;
  if (raw == "*") {
    url.path = "*";
    return url;
  }
  // A scheme is a letter followed by letters, digits, '+', '-' or '.', ended by the first
  // ':'; it is kept lower-cased. A text with another byte before its first ':' has no scheme,
  // and one that starts with ':' is refused. As Go's getScheme reads it.
  std::string_view rest = raw;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Error{"missing protocol scheme"};
      url.scheme = unicode::ToLower(raw.substr(0, i));
      rest = raw.substr(i + 1);
    }
    break;
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos && question == rest.size() - 1) {
    url.force_query = true;
    rest.remove_suffix(1);
  } else if (question != std::string_view::npos) {
    url.raw_query = rest.substr(question + 1);
    rest = rest.substr(0, question);
  }
  if (!rest.starts_with('/')) {
    if (!url.scheme.empty()) {
      url.opaque = rest;
      return url;
    }
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Error{"first path segment in URL cannot contain colon"};
    }
  }
  if ((!url.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    const std::size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    if (Result<void> parsed = ParseAuthority(authority, url); !parsed) return parsed.error();
  } else if (!url.scheme.empty() && rest.starts_with('/')) {
    url.omit_host = true;
  }
  if (Result<void> set = SetPath(url, rest); !set) return set.error();
  return url;
}

Error UrlError(std::string_view text, const Error& cause) {
  return Error{"parse " + unicode::GoQuote(RedactWrittenUrl(text, false)) + ": " + cause.message};
}

// Go's resolvePath: merges a reference path into a base path and removes dot segments.
std::string ResolvePath(std::string_view base, std::string_view reference) {
  std::string full;
  if (reference.empty()) {
    full = base;
  } else if (reference.front() != '/') {
    const std::size_t slash = base.rfind('/');
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += reference;
  } else {
    full = reference;
  }
  if (full.empty()) return {};

  std::string out = "/";
  bool first = true;
  std::string_view remaining = full;
  std::string_view element;
  bool found = true;
  while (found) {
    const std::size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    element = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (element == ".") {
      first = false;
      continue;
    }
    if (element == "..") {
      const std::string written = out.substr(1);
      const std::size_t index = written.rfind('/');
      out = "/";
      if (index == std::string::npos) {
        first = true;
      } else {
        out += written.substr(0, index);
      }
    } else {
      if (!first) out.push_back('/');
      out += element;
      first = false;
    }
  }
  if (element == "." || element == "..") out.push_back('/');
  if (out.size() > 1 && out[1] == '/') out.erase(0, 1);
  return out;
}

std::string UserText(const Url& url) {
  std::string text = Escape(url.username, Mode::kUserPassword);
  if (url.password_set) text += ":" + Escape(url.password, Mode::kUserPassword);
  return text;
}

// RFC 3492 punycode of one label's code points.
std::string Punycode(const std::vector<std::uint32_t>& points) {
  constexpr std::uint32_t kBase = 36, kTmin = 1, kTmax = 26, kSkew = 38, kDamp = 700;
  auto digit = [](std::uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + d - 26); };
  auto adapt = [&](std::uint32_t delta, std::uint32_t count, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / count;
    std::uint32_t k = 0;
    while (delta > ((kBase - kTmin) * kTmax) / 2) {
      delta /= kBase - kTmin;
      k += kBase;
    }
    return k + (kBase - kTmin + 1) * delta / (delta + kSkew);
  };
  std::string out;
  for (const std::uint32_t point : points) {
    if (point < 0x80) out.push_back(static_cast<char>(point));
  }
  const auto basic = static_cast<std::uint32_t>(out.size());
  std::uint32_t handled = basic;
  if (basic > 0) out.push_back('-');
  std::uint32_t n = 0x80, delta = 0, bias = 72;
  while (handled < points.size()) {
    std::uint32_t next = UINT32_MAX;
    for (const std::uint32_t point : points) {
      if (point >= n && point < next) next = point;
    }
    delta += (next - n) * (handled + 1);
    n = next;
    for (const std::uint32_t point : points) {
      if (point < n) ++delta;
      if (point != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = kBase;; k += kBase) {
        const std::uint32_t t = k <= bias ? kTmin : (k >= bias + kTmax ? kTmax : k - bias);
        if (q < t) break;
        out.push_back(digit(t + (q - t) % (kBase - t)));
        q = (q - t) / (kBase - t);
      }
      out.push_back(digit(q));
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return out;
}

}  // namespace

std::string RedactWrittenUrl(std::string_view written, bool parses) {
  std::size_t authority = std::string_view::npos;
  const std::size_t scheme_end = written.find("://");
  if (written.starts_with("//")) {
    authority = 2;
  } else if (scheme_end != std::string_view::npos &&
             written.substr(0, scheme_end).find_first_of("/?#") == std::string_view::npos) {
    authority = scheme_end + 3;
  }
  std::string out(written);
  if (authority == std::string_view::npos) return out;
  const std::size_t authority_end =
      parses ? std::min(written.find_first_of("/?#", authority), written.size()) : written.size();
  const std::size_t at = written.substr(0, authority_end).rfind('@');
  if (at == std::string_view::npos || at < authority) return out;
  const std::size_t colon = written.substr(authority, at - authority).find(':');
  if (colon == std::string_view::npos) return out;
  out.replace(authority + colon + 1, at - (authority + colon + 1), "***");
  return out;
}

std::string JoinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  return out.append(":").append(port);
}

bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent) {
  if (sub == parent) return true;
  return sub.size() > parent.size() && sub.ends_with(parent) &&
         sub[sub.size() - parent.size() - 1] == '.';
}

std::string RefererFor(const Url& last, const Url& next) {
  if (last.scheme == "https" && next.scheme == "http") return {};
  return last.WithoutUser();
}

void DropEmptyPort(Url& url) {
  const std::size_t close = url.host.rfind(']');
  if (url.host.ends_with(':') && (close == std::string::npos || close + 1 < url.host.size())) {
    url.host.pop_back();
  }
}

std::string HostHeader(const Url& url) {
  Url request = url;
  DropEmptyPort(request);
  std::string host = request.host;
  // The IPv6 zone (from '%' to the closing bracket) is left out of the Host header, as Go's
  // removeZone leaves it.
  if (host.starts_with('[')) {
    const std::size_t close = host.rfind(']');
    const std::size_t zone =
        close == std::string::npos ? std::string::npos : host.rfind('%', close);
    if (zone != std::string::npos) host.erase(zone, close - zone);
  }
  bool ascii = true;
  for (const char c : host) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return host;
  // Go's PunycodeHostPort: host and port split as net.SplitHostPort would.
  std::string_view name = host;
  std::string_view port;
  const std::size_t colon = name.rfind(':');
  const bool bracketed = name.starts_with('[');
  if (colon != std::string_view::npos &&
      (bracketed ? colon > 0 && name[colon - 1] == ']'
                 : name.substr(0, colon).find(':') == std::string_view::npos)) {
    port = name.substr(colon + 1);
    name = name.substr(0, colon);
    if (bracketed) name = name.substr(1, name.size() - 2);
    return JoinHostPort(AsciiHostname(name), port);
  }
  return AsciiHostname(name);
}

std::string DialAddress(const Url& url) {
  std::string port = url.Port();
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  return JoinHostPort(AsciiHostname(url.Hostname()), port);
}

std::string Url::Hostname() const {
  std::string_view name = host;
  const std::size_t colon = name.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(name.substr(colon))) {
    name = name.substr(0, colon);
  }
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  return std::string(name);
}

std::string Url::Port() const {
  const std::size_t colon = host.rfind(':');
  if (colon == std::string::npos || !ValidOptionalPort(std::string_view(host).substr(colon))) {
    return {};
  }
  return host.substr(colon + 1);
}

std::string Url::EscapedPath() const {
  if (!raw_path.empty() && ValidEncoded(raw_path, Mode::kPath)) {
    const Result<std::string> decoded = Unescape(raw_path, Mode::kPath);
    if (decoded && *decoded == path) return raw_path;
  }
  if (path == "*") return "*";
  return Escape(path, Mode::kPath);
}

std::string Url::EscapedFragment() const {
  if (!raw_fragment.empty() && ValidEncoded(raw_fragment, Mode::kFragment)) {
    const Result<std::string> decoded = Unescape(raw_fragment, Mode::kFragment);
    if (decoded && *decoded == fragment) return raw_fragment;
  }
  return Escape(fragment, Mode::kFragment);
}

std::string Url::RequestUri() const {
  std::string result = opaque;
  if (result.empty()) {
    result = EscapedPath();
    if (result.empty()) result = "/";
  } else if (result.starts_with("//")) {
    result = scheme + ":" + result;
  }
  if (force_query || !raw_query.empty()) result += "?" + raw_query;
  return result;
}

std::string Url::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  if (!opaque.empty()) {
    out += opaque;
  } else {
    const bool omitted = omit_host && host.empty() && !has_user;
    if ((!scheme.empty() || !host.empty() || has_user) && !omitted) {
      if (!host.empty() || !path.empty() || has_user) out += "//";
      if (has_user) out += UserText(*this) + "@";
      if (!host.empty()) out += Escape(host, Mode::kHost);
    }
    const std::string escaped_path = EscapedPath();
    if (!escaped_path.empty() && escaped_path.front() != '/' && !host.empty()) out += "/";
    if (out.empty()) {
      const std::string_view segment =
          std::string_view(escaped_path).substr(0, escaped_path.find('/'));
      if (segment.find(':') != std::string_view::npos) out += "./";
    }
    out += escaped_path;
  }
  if (force_query || !raw_query.empty()) out += "?" + raw_query;
  if (!fragment.empty()) out += "#" + EscapedFragment();
  return out;
}

std::string Url::Redacted() const {
  if (!password_set) return String();
  Url shown = *this;
  shown.password = "***";
  // "*" is escaped in user information; Go's client writes the stars as they are.
  std::string text = shown.String();
  const std::string escaped_stars = ":" + Escape("***", Mode::kUserPassword) + "@";
  const std::size_t at = text.find(escaped_stars);
  if (at != std::string::npos) text.replace(at, escaped_stars.size(), ":***@");
  return text;
}

std::string Url::WithoutUser() const {
  Url shown = *this;
  shown.has_user = false;
  shown.username.clear();
  shown.password.clear();
  shown.password_set = false;
  return shown.String();
}

namespace {

// Parses a whole URL: the text before the first '#', then the fragment after it. On failure,
// `quoted` is the text the error quotes (the URL without its fragment), as Go's url.Parse
// quotes it.
Result<Url> ParseAsGo(std::string_view text, std::string_view& quoted) {
  const std::size_t hash = text.find('#');
  quoted = text.substr(0, hash);
  Result<Url> url = ParseWithoutFragment(quoted);
  if (!url) return url.error();
  if (hash == std::string_view::npos) return url;
  quoted = text;
  const std::string_view written = text.substr(hash + 1);
  Result<std::string> fragment = Unescape(written, Mode::kFragment);
  if (!fragment) return fragment.error();
  url->fragment = std::move(*fragment);
  url->raw_fragment =
      Escape(url->fragment, Mode::kFragment) == written ? std::string() : std::string(written);
  return url;
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  std::string_view quoted;
  Result<Url> url = ParseAsGo(text, quoted);
  if (url) return url;
  // A password that does not parse would show in the quoted URL, and pieces of it in the
  // reason: both come from the URL with the password masked instead.
  const std::string redacted = RedactWrittenUrl(text, false);
  if (redacted == text) return UrlError(quoted, url.error());
  std::string_view redacted_quoted;
  const Result<Url> masked = ParseAsGo(redacted, redacted_quoted);
  return UrlError(redacted, masked ? Error{"net/url: invalid userinfo"} : masked.error());
}

Result<Url> ResolveUrl(const Url& base, std::string_view reference) {
  Result<Url> parsed = ParseUrl(reference);
  if (!parsed) return parsed.error();
  const Url ref = *parsed;
  Url url = std::move(*parsed);
  if (ref.scheme.empty()) url.scheme = base.scheme;
  if (!ref.scheme.empty() || !ref.host.empty() || ref.has_user) {
    (void)SetPath(url, ResolvePath(ref.EscapedPath(), ""));
    return url;
  }
  if (!ref.opaque.empty()) {
    url.has_user = false;
    url.username.clear();
    url.password.clear();
    url.password_set = false;
    url.host.clear();
    url.path.clear();
    return url;
  }
  if (ref.path.empty() && !ref.force_query && ref.raw_query.empty()) {
    url.raw_query = base.raw_query;
    if (ref.fragment.empty()) {
      url.fragment = base.fragment;
      url.raw_fragment = base.raw_fragment;
    }
  }
  const std::string ref_path = ref.EscapedPath();
  url.host = base.host;
  url.has_user = base.has_user;
  url.username = base.username;
  url.password = base.password;
  url.password_set = base.password_set;
  (void)SetPath(url, ResolvePath(base.EscapedPath(), ref_path));
  return url;
}

std::string AsciiHostname(std::string_view hostname) {
  bool ascii = true;
  for (const char c : hostname) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) return std::string(hostname);

  // Invalid UTF-8 reads as U+FFFD; then the name is mapped as the lookup profile of IDNA
  // maps it, and each label beyond ASCII is encoded.
  const std::string folded = unicode::FoldForLookup(hostname);
  const std::string_view name = folded;

  std::string out;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    std::vector<std::uint32_t> points;
    bool label_ascii = true;
    for (std::string_view rest = label; !rest.empty();) {
      const unicode::Rune rune = unicode::DecodeRune(rest);
      points.push_back(static_cast<std::uint32_t>(rune.value));
      label_ascii = label_ascii && rune.value < 0x80;
      rest.remove_prefix(rune.size);
    }
    out += label_ascii ? std::string(label) : "xn--" + Punycode(points);
    if (dot < name.size()) out.push_back('.');
    start = dot + 1;
  }
  return out;
}

}  // namespace orvo::encoding
