// TCP dial on libcurl's connect-only mode: curl's threaded resolver and its multi interface let
// the stop token end a name lookup as promptly as a connection attempt, which a plain
// getaddrinfo cannot.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "encoding/url.h"
#include "platform/curl/curl_handles.h"
#include "platform/curl_socket.h"
#include "platform/tcp_dial.h"

namespace orvo::platform {
namespace {

constexpr std::string_view kCanceled = "operation was canceled";
constexpr std::string_view kTimeout = "i/o timeout";
constexpr std::string_view kNoSuchHost = "no such host";

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// Splits "host:port" at its last ':'. A host holding a colon must be bracketed, and the
// closing bracket must come right before that ':'; no other bracket may appear. As Go's
// net.SplitHostPort splits it, with its error texts.
Result<HostPort> SplitHostPort(std::string_view address) {
  auto fail = [address](std::string_view why) {
    return Error{"address " + std::string(address) + ": " + std::string(why)};
  };
  constexpr std::string_view kMissingPort = "missing port in address";
  constexpr std::string_view kTooManyColons = "too many colons in address";
  const std::size_t last_colon = address.rfind(':');
  if (last_colon == std::string_view::npos) return fail(kMissingPort);
  std::string_view host;
  std::size_t no_open_from = 0;
  std::size_t no_close_from = 0;
  if (address.front() == '[') {
    const std::size_t end = address.find(']');
    if (end == std::string_view::npos) return fail("missing ']' in address");
    if (end + 1 == address.size()) return fail(kMissingPort);
    if (end + 1 != last_colon) {
      return fail(address[end + 1] == ':' ? kTooManyColons : kMissingPort);
    }
    host = address.substr(1, end - 1);
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    host = address.substr(0, last_colon);
    if (host.find(':') != std::string_view::npos) return fail(kTooManyColons);
  }
  if (address.find('[', no_open_from) != std::string_view::npos) {
    return fail("unexpected '[' in address");
  }
  if (address.find(']', no_close_from) != std::string_view::npos) {
    return fail("unexpected ']' in address");
  }
  return HostPort{host, address.substr(last_colon + 1)};
}

// A decimal port as Go's dialer reads it: an optional sign, digits, and 0 to 65535; an empty
// port is 0. Service names are not looked up.
Result<int> ParsePort(std::string_view port) {
  std::string_view digits = port;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  long value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return Error{"lookup tcp/" + std::string(port) + ": unknown port"};
    value = std::min(value * 10 + (c - '0'), 1L << 20);
  }
  if (negative || value > 65535) {
    if (negative && value == 0) return 0;
    return Error{"address " + std::string(port) + ": invalid port"};
  }
  return static_cast<int>(value);
}

// Whether a name may be looked up at all: "." alone, or at most 253 characters (254 with a
// final dot) in dot-separated labels of 1 to 63 ASCII letters, digits, "_" and "-", no label
// starting or ending with "-", and at least one character that is not a digit, so that an
// all-numeric name is never sent to the resolver. Any other name fails with "no such host"
// without a query, as Go's resolver refuses what its isDomainName refuses.
bool IsDomainName(std::string_view name) {
  if (name == ".") return true;
  const std::size_t length = name.size();
  if (length == 0 || length > 254 || (length == 254 && name.back() != '.')) return false;
  char last = '.';
  bool non_numeric = false;
  std::size_t label_length = 0;
  for (const char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') {
      non_numeric = true;
      ++label_length;
    } else if (c >= '0' && c <= '9') {
      ++label_length;
    } else if (c == '-') {
      if (last == '.') return false;
      non_numeric = true;
      ++label_length;
    } else if (c == '.') {
      if (last == '.' || last == '-' || label_length > 63 || label_length == 0) return false;
      label_length = 0;
    } else {
      return false;
    }
    last = c;
  }
  return last != '-' && label_length <= 63 && non_numeric;
}

// An IPv6 literal, with an optional zone after "%".
bool IsIPv6(std::string_view host) {
  const std::string_view address = host.substr(0, host.find('%'));
  if (address.size() < host.size() && address.size() + 1 == host.size()) return false;
  return IsIPv6Literal(address);
}

// The address curl is given: only IP literals and domain names reach it, so nothing in the
// host can change the meaning of the URL.
std::string ConnectUrl(std::string_view host, int port, bool ipv6) {
  std::string authority;
  if (ipv6) {
    const std::size_t zone = host.find('%');
    authority.append("[").append(host.substr(0, zone));
    if (zone != std::string_view::npos) authority.append("%25").append(host.substr(zone + 1));
    authority.append("]");
  } else {
    authority.append(host);
  }
  return "http://" + authority + ":" + std::to_string(port) + "/";
}

// What curl's socket callback learns: the first address a connection was attempted to, which
// is the one Go's dialer names in its errors.
struct Attempts {
  std::optional<std::string> first_address;
};

curl_socket_t OpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
  auto& attempts = *static_cast<Attempts*>(user);
  if (!attempts.first_address) attempts.first_address = SocketAddressText(*address);
  return OpenUninheritedSocket(*address);
}

template <typename T>
bool Set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

bool Configure(CURL* easy, const std::string& url, const DialOptions& options, Attempts& attempts,
               char* error_text) {
  const long timeout_ms = static_cast<long>(std::max<long long>(options.timeout.count(), 1));
  bool ok = Set(easy, CURLOPT_URL, url.c_str()) && Set(easy, CURLOPT_CONNECT_ONLY, 1L) &&
            Set(easy, CURLOPT_PROTOCOLS_STR, "http") && Set(easy, CURLOPT_PROXY, "") &&
            Set(easy, CURLOPT_NOSIGNAL, 1L) && Set(easy, CURLOPT_ERRORBUFFER, error_text) &&
            Set(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) &&
            Set(easy, CURLOPT_TIMEOUT_MS, timeout_ms) &&
            // An abandoned lookup thread is left to finish on its own instead of being joined.
            Set(easy, CURLOPT_QUICK_EXIT, 1L) &&
            Set(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket) &&
            Set(easy, CURLOPT_OPENSOCKETDATA, &attempts);
  if (ok && !options.dns_over_https_url.empty()) {
    ok = Set(easy, CURLOPT_DOH_URL, options.dns_over_https_url.c_str());
    if (ok && !options.dns_over_https_ca_pem.empty()) {
      // The lookups inherit the trust of the handle that starts them; a blob replaces the
      // system's bundle file, which a minimal machine may not have.
      curl_blob trust{const_cast<char*>(options.dns_over_https_ca_pem.data()),
                      options.dns_over_https_ca_pem.size(), CURL_BLOB_COPY};
      ok = Set(easy, CURLOPT_CAINFO_BLOB, &trust);
    }
  }
  return ok;
}

Error DialError(std::string_view address, std::string_view reason) {
  std::string text = "dial tcp ";
  return Error{text.append(address).append(": ").append(reason)};
}

Error LookupError(std::string_view host, std::string_view reason) {
  std::string text = "dial tcp: lookup ";
  return Error{text.append(host).append(": ").append(reason)};
}

}  // namespace

Result<void> DialTcp(std::string_view address, const DialOptions& options, const StopToken& stop) {
  const Result<HostPort> split = SplitHostPort(address);
  if (!split) return split.error().Wrap("dial tcp");
  const Result<int> port = ParsePort(split->port);
  if (!port) return port.error().Wrap("dial tcp");

  // Go dials the local system for an empty host.
  const std::string_view host = split->host.empty() ? LocalSystemHost() : split->host;
  const std::string shown_address = encoding::JoinHostPort(split->host, std::to_string(*port));
  const bool ipv6 = IsIPv6(host);
  const bool literal = ipv6 || IsIPv4Literal(host);
  if (!literal && !IsDomainName(host)) return LookupError(host, kNoSuchHost);
  if (stop.Cancelled()) {
    return literal ? DialError(shown_address, kCanceled) : LookupError(host, kCanceled);
  }

  MultiHandle multi(curl_multi_init());
  EasyHandle easy(curl_easy_init());
  if (!multi || !easy) return DialError(shown_address, "out of memory");
  Attempts attempts;
  char error_text[CURL_ERROR_SIZE] = {};
  if (!Configure(easy.get(), ConnectUrl(host, *port, ipv6), options, attempts, error_text)) {
    return DialError(shown_address, "cannot configure the connection");
  }
  const MultiAttachment attachment(multi.get(), easy.get());
  if (attachment.code() != CURLM_OK) {
    return DialError(shown_address, curl_multi_strerror(attachment.code()));
  }
  const TransferEnding ending = RunTransfer(multi.get(), easy.get(), stop);
  if (ending.multi_fault != CURLM_OK) {
    return DialError(shown_address, curl_multi_strerror(ending.multi_fault));
  }

  // Before the first socket is opened the name is still being looked up.
  const bool looking_up = !literal && !attempts.first_address;
  // Go names an empty host's address ":443", not the address the system picked for it.
  const std::string tried =
      split->host.empty() ? shown_address : attempts.first_address.value_or(shown_address);
  if (ending.cancelled) {
    return looking_up ? LookupError(host, kCanceled) : DialError(tried, kCanceled);
  }
  switch (ending.result) {
    case CURLE_OK:
      return Ok();  // the connection closes with the easy handle
    case CURLE_OPERATION_TIMEDOUT:
      return looking_up ? LookupError(host, kTimeout) : DialError(tried, kTimeout);
    case CURLE_COULDNT_RESOLVE_HOST:
      return LookupError(host, kNoSuchHost);
    default:
      break;
  }
  long os_errno = 0;
  if (ending.result == CURLE_COULDNT_CONNECT &&
      curl_easy_getinfo(easy.get(), CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    std::string reason(ConnectCallName());
    return DialError(tried, reason.append(": ").append(SocketErrorText(os_errno)));
  }
  const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(ending.result);
  return DialError(tried, reason);
}

}  // namespace orvo::platform
