// The HTTP transport on libcurl's multi interface, so a stop can end any wait of an exchange.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/ascii.h"
#include "base/unicode.h"
#include "encoding/base64.h"
#include "encoding/http_text.h"
#include "encoding/url.h"
#include "platform/curl/curl_handles.h"
#include "platform/curl_socket.h"
#include "platform/http_transport.h"

namespace orvo::platform {
namespace {

constexpr std::string_view kCancelledReason = "context canceled";
constexpr std::string_view kHeaderTimeoutReason =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kBodyTimeoutReason =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
constexpr std::string_view kCutHeadersReason = "unexpected EOF";
// The connection closed before one byte of the answer came.
constexpr std::string_view kNoAnswerReason = "EOF";

// Everything one request collects through curl's callbacks.
struct Exchange {
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  bool replayable = false;
  std::chrono::steady_clock::time_point started;

  int block_status = 0;  // status of the header block being read
  std::string status;
  std::vector<HttpHeader> headers;
  bool final_headers = false;
  std::chrono::nanoseconds time_to_headers{0};

  std::string body;
  bool body_exceeded = false;

  // curl starts a request again on a new connection when a kept-alive one closed before any
  // answer; these tell what it had written by then and whether that was allowed.
  int starts = 0;
  long request_bytes_at_last_start = 0;
  bool resent = false;          // curl started the request again
  bool replayed = false;        // ... after some of it had been written
  bool refused_resend = false;  // ... and that was not allowed
};

// curl hands over one whole header line at a time, status lines and the blank line included.
std::size_t OnHeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  // Once the final headers are in, later lines are chunked trailers: not headers.
  if (exchange.final_headers) return length;
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

  if (line.substr(0, 5) == "HTTP/") {
    // Go's Response.Status: after the first blank, blanks trimmed on the left only.
    const std::size_t blank = line.find(' ');
    std::string_view status =
        blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    status.remove_prefix(std::min(status.find_first_not_of(' '), status.size()));
    exchange.status.assign(status);
    exchange.block_status = 0;
    for (const char c : status.substr(0, 3)) {
      if (c < '0' || c > '9') break;
      exchange.block_status = exchange.block_status * 10 + (c - '0');
    }
    exchange.headers.clear();
    return length;
  }
  if (line.empty()) {
    // An informational (1xx) answer comes before the real one.
    if (exchange.block_status >= 200) {
      exchange.final_headers = true;
      exchange.time_to_headers = std::chrono::steady_clock::now() - exchange.started;
    }
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !exchange.headers.empty()) {
    // An obsolete folded continuation joins its header's value, as Go's reader does.
    exchange.headers.back().value.append(" ").append(encoding::TrimHttpBlanks(line));
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  exchange.headers.push_back(
      HttpHeader{std::string(line.substr(0, colon)),
                 std::string(encoding::TrimHttpBlanks(line.substr(colon + 1)))});
  return length;
}

// Called before each request curl writes. curl sends a request again on a new connection when
// a kept-alive one closed before any answer, whatever was written. Go's client (and so this
// one) sends it again only when none of its bytes were written, or, once, when it is a bodiless
// GET, HEAD, OPTIONS or TRACE; anything else fails, so a push is never received twice.
int OnRequestStart(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/,
                   int /*local_port*/) {
  auto& exchange = *static_cast<Exchange*>(user);
  long written = 0;  // the request bytes written so far in this exchange
  if (curl_easy_getinfo(exchange.easy, CURLINFO_REQUEST_SIZE, &written) != CURLE_OK) {
    exchange.refused_resend = exchange.starts > 0;
    return exchange.refused_resend ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  }
  if (exchange.starts++ > 0) {
    exchange.resent = true;
    if (written != exchange.request_bytes_at_last_start) {
      if (!exchange.replayable || exchange.replayed) {
        exchange.refused_resend = true;
        return CURL_PREREQFUNC_ABORT;
      }
      exchange.replayed = true;
    }
  }
  exchange.request_bytes_at_last_start = written;
  return CURL_PREREQFUNC_OK;
}

// curl hands over decompressed body bytes; the limit counts those.
std::size_t OnBodyBytes(char* data, std::size_t size, std::size_t count, void* user) {
  auto& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  const std::size_t room = exchange.max_body - exchange.body.size();
  if (length > room) {
    exchange.body.append(data, room);
    exchange.body_exceeded = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  exchange.body.append(data, length);
  return length;
}

// Builds the errors of one exchange: `Op "url": reason`, the URL as Go's client writes it into
// errors (a password as "***"). The texts are made only when an exchange fails.
class Failure {
 public:
  explicit Failure(std::string_view method) : method_(method) {}
  void set_url(const encoding::Url* url) {
    url_ = url;
    written_.clear();
  }
  // A URL as written instead, already shown as it may be.
  void set_written(std::string written) { written_ = std::move(written); }
  HttpError operator()(HttpError::Kind kind, std::string_view reason) const {
    const std::string shown = written_.empty() && url_ != nullptr ? url_->Redacted() : written_;
    return HttpError{kind, encoding::HttpOperationName(method_) + " " + unicode::GoQuote(shown) +
                               ": " + std::string(reason)};
  }

 private:
  std::string_view method_;
  const encoding::Url* url_ = nullptr;
  std::string written_;
};

// One request of an exchange: the caller's, or one a redirect asks for.
struct Hop {
  std::string method;
  const encoding::Url* url = nullptr;
  const std::optional<std::string>* body = nullptr;  // the caller's body, or none
  bool sends_body = false;
  bool first = true;
  bool credentials = true;  // the caller's credential headers go along
  std::string referer;      // empty: none
};

bool IsCredentialHeader(const HttpOptions& options, std::string_view name) {
  return std::any_of(
      options.credential_headers.begin(), options.credential_headers.end(),
      [name](const std::string& credential) { return EqualsIgnoringAsciiCase(credential, name); });
}

struct HeaderLines {
  CurlList list;
  curl_slist* last = nullptr;  // of list, so that a line is added without walking the list
  bool has_accept_encoding = false;
};

// The hop's header lines: the caller's headers, checked as Go checks them, then the Host, a
// Referer and the URL's user information as basic authentication. The reason on failure.
std::optional<std::string> BuildHeaderLines(const HttpOptions& options,
                                            const std::vector<HttpHeader>& headers, const Hop& hop,
                                            HeaderLines& lines) {
  // curl_slist_append walks the whole list to its end; a node of its own linked after the
  // last keeps a request of many headers linear.
  auto append = [&lines](const std::string& line) {
    curl_slist* node = curl_slist_append(nullptr, line.c_str());
    if (node == nullptr) return false;
    if (lines.last == nullptr) {
      lines.list.reset(node);
    } else {
      lines.last->next = node;
    }
    lines.last = node;
    return true;
  };
  bool has_content_type = false;
  bool has_expect = false;
  bool has_authorization = false;
  for (const HttpHeader& header : headers) {
    if (!encoding::IsToken(header.name))
      return "net/http: invalid header field name " + unicode::GoQuote(header.name);
    if (!encoding::IsValidHeaderValue(header.value)) {
      return "net/http: invalid header field value for " + unicode::GoQuote(header.name);
    }
    const std::string_view name = header.name;
    if (EqualsIgnoringAsciiCase(name, "Host") || EqualsIgnoringAsciiCase(name, "Content-Length") ||
        EqualsIgnoringAsciiCase(name, "Transfer-Encoding") ||
        EqualsIgnoringAsciiCase(name, "Trailer")) {
      continue;
    }
    if (!hop.credentials && IsCredentialHeader(options, name)) continue;
    if (!hop.referer.empty() && EqualsIgnoringAsciiCase(name, "Referer")) continue;
    has_content_type |= EqualsIgnoringAsciiCase(name, "Content-Type");
    has_expect |= EqualsIgnoringAsciiCase(name, "Expect");
    has_authorization |= EqualsIgnoringAsciiCase(name, "Authorization");
    lines.has_accept_encoding |= EqualsIgnoringAsciiCase(name, "Accept-Encoding");
    const std::string_view value = encoding::TrimHttpBlanks(header.value);
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    if (!append(value.empty() ? header.name + ";" : header.name + ": " + std::string(value))) {
      return "out of memory";
    }
  }
  if (!append("Host: " + encoding::HostHeader(*hop.url))) return "out of memory";
  if (!hop.referer.empty() && !append("Referer: " + hop.referer)) return "out of memory";
  if (hop.url->has_user && !has_authorization) {
    const std::string credentials = hop.url->username + ":" + hop.url->password;
    const std::string value = encoding::Base64Encode(
        credentials, encoding::Base64Alphabet::kStandard, encoding::Base64Padding::kPadded);
    if (!append("Authorization: Basic " + value)) return "out of memory";
  }
  // "Name:" removes what curl would add on its own: a form content type for a body without
  // one, and "Expect: 100-continue" for bodies over 1 MiB.
  if (hop.sends_body && !has_content_type && !append("Content-Type:")) return "out of memory";
  if (!has_expect && !append("Expect:")) return "out of memory";
  return std::nullopt;
}

// Where curl connects: the URL's ASCII host name and port. The request target and the Host
// header are set apart, as Go writes them.
std::string ConnectionUrl(const encoding::Url& url) {
  std::string host = encoding::AsciiHostname(url.Hostname());
  if (host.find(':') != std::string::npos) {
    // An IPv6 literal; its zone is written escaped.
    std::string escaped;
    for (const char c : host) escaped += c == '%' ? std::string("%25") : std::string(1, c);
    host = "[" + escaped + "]";
  }
  std::string port = url.Port();
  if (port.empty()) port = url.scheme == "https" ? "443" : "80";
  return url.scheme + "://" + host + ":" + port + "/";
}

template <typename T>
bool Set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

struct EasySetup {
  const HttpOptions& options;
  const Hop& hop;
  const std::string& connection_url;
  const std::string& target;
  std::chrono::milliseconds time_left;
  const HeaderLines& headers;
  curl_slist* connect_to;
  Exchange& exchange;
  char* error_text;  // CURL_ERROR_SIZE bytes
  const curl_blob& trust;
};

// POSTFIELDS is not copied: the request outlives the transfer.
bool SetBody(CURL* easy, const Hop& hop) {
  static constexpr char kEmpty[] = "";
  const std::string_view body =
      hop.body != nullptr && hop.body->has_value() ? std::string_view(**hop.body) : kEmpty;
  return Set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
         Set(easy, CURLOPT_POSTFIELDS, body.data());
}

bool Configure(CURL* easy, const EasySetup& setup) {
  const HttpOptions& options = setup.options;
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(setup.time_left.count(), 1));
  bool ok = Set(easy, CURLOPT_URL, setup.connection_url.c_str()) &&
            Set(easy, CURLOPT_REQUEST_TARGET, setup.target.c_str()) &&
            Set(easy, CURLOPT_ERRORBUFFER, setup.error_text) && Set(easy, CURLOPT_NOSIGNAL, 1L) &&
            Set(easy, CURLOPT_PROTOCOLS_STR, "http,https") && Set(easy, CURLOPT_PROXY, "") &&
            Set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
            Set(easy, CURLOPT_TIMEOUT_MS, timeout_ms) &&
            Set(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) &&
            // An abandoned name lookup is left to finish on its own instead of being waited for.
            Set(easy, CURLOPT_QUICK_EXIT, 1L) &&
            // Redirects are followed by Do(), one request at a time, as Go's client does.
            Set(easy, CURLOPT_FOLLOWLOCATION, 0L) &&
            Set(easy, CURLOPT_SSL_VERIFYPEER, options.verify_tls ? 1L : 0L) &&
            Set(easy, CURLOPT_SSL_VERIFYHOST, options.verify_tls ? 2L : 0L) &&
            Set(easy, CURLOPT_FORBID_REUSE, options.reuse_connection ? 0L : 1L) &&
            // A kept easy handle would resume TLS sessions of earlier exchanges on a new
            // connection; every handshake stays a full one, as with a fresh handle.
            Set(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L) &&
            Set(easy, CURLOPT_HEADERFUNCTION, OnHeaderLine) &&
            Set(easy, CURLOPT_HEADERDATA, &setup.exchange) &&
            Set(easy, CURLOPT_WRITEFUNCTION, OnBodyBytes) &&
            Set(easy, CURLOPT_WRITEDATA, &setup.exchange) &&
            Set(easy, CURLOPT_PREREQFUNCTION, OnRequestStart) &&
            Set(easy, CURLOPT_PREREQDATA, &setup.exchange) &&
            Set(easy, CURLOPT_HTTPHEADER, setup.headers.list.get());
  if (ok && !options.ca_pem.empty()) ok = Set(easy, CURLOPT_CAINFO_BLOB, &setup.trust);
  if (ok && setup.connect_to != nullptr) ok = Set(easy, CURLOPT_CONNECT_TO, setup.connect_to);
  if (ok && options.accept_gzip && !setup.headers.has_accept_encoding) {
    ok = Set(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  if (!ok) return false;

  // HEAD must not wait for a body, which a custom "HEAD" would.
  const std::string& method = setup.hop.method;
  if (method == "HEAD") return Set(easy, CURLOPT_NOBODY, 1L);
  if (!setup.hop.sends_body) {
    return method == "GET" ? Set(easy, CURLOPT_HTTPGET, 1L)
                           : Set(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (method != "POST" && !Set(easy, CURLOPT_CUSTOMREQUEST, method.c_str())) return false;
  return SetBody(easy, setup.hop);
}

// curl's description of a failure, with the OS reason when there is one.
std::string CurlReason(CURL* easy, CURLcode result, const char* error_text) {
  std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  long os_errno = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    reason += ": " + SocketErrorText(os_errno);
  }
  return reason;
}

// What went wrong in a transfer, if anything: its kind and reason (the reason alone, without
// method or URL), and whether it came after the final headers, when it is the body's failure
// and the answer so far is still returned.
struct TransferFailure {
  std::optional<HttpError> error;
  bool after_headers = false;
};

// Reads a transfer's ending as Go's client reports the same events: a stop as "context
// canceled", the time limit as a deadline before or after the headers, a connection closed
// before any answer (or a resend that was refused) as "EOF", headers cut short as "unexpected
// EOF", anything else with curl's reason. A body cut at max_body_bytes is no failure: the
// response says body_exceeded.
TransferFailure ClassifyEnding(const TransferEnding& ending, const Exchange& exchange, CURL* easy,
                               const char* error_text) {
  const bool after_headers = exchange.final_headers;
  const auto failed = [after_headers](HttpError::Kind kind, std::string reason) {
    return TransferFailure{HttpError{kind, std::move(reason)}, after_headers};
  };
  const CURLcode result = ending.result;
  if (ending.cancelled) return failed(HttpError::kCancelled, std::string(kCancelledReason));
  if (result == CURLE_OPERATION_TIMEDOUT) {
    return failed(HttpError::kTimeout,
                  std::string(after_headers ? kBodyTimeoutReason : kHeaderTimeoutReason));
  }
  if (exchange.refused_resend || result == CURLE_GOT_NOTHING) {
    return {HttpError{HttpError::kTransport, std::string(kNoAnswerReason)}, false};
  }
  if (result == CURLE_OK && !after_headers) {
    // curl takes a server that hangs up in the middle of the headers for a whole answer without
    // a body; Go's client reports the cut, and so does this one.
    return failed(HttpError::kTransport, std::string(kCutHeadersReason));
  }
  if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.body_exceeded)) {
    return failed(HttpError::kTransport, CurlReason(easy, result, error_text));
  }
  return {};
}

// What the kept easy handle was set up for, and the objects its options point into. A client
// repeats the same request (method, URL, headers) with a new body at every push; such a
// repeat only needs its body set, as long as the last exchange on the handle was such a first
// request and ended cleanly.
struct KeptSetup {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  bool sends_body = false;
  std::string connection_url;
  std::string target;
  HeaderLines lines;
  Exchange exchange;
  char error_text[CURL_ERROR_SIZE] = {};
  bool valid = false;

  bool Repeats(const HttpRequest& request, const Hop& hop) const {
    return valid && hop.first && hop.sends_body == sends_body && hop.method == method &&
           request.url == url && request.headers == headers;
  }
};

}  // namespace

Result<void> InitHttp() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return Error{std::string("http init: ") + curl_easy_strerror(code)};
  return Ok();
}

struct HttpTransport::Impl {
  HttpOptions options;
  // With reuse, the handles outlive the exchanges: the multi handle owns the connection cache,
  // and the easy handle is set up again only when the request differs from the last one.
  MultiHandle pool;
  EasyHandle easy;
  KeptSetup kept;
  CurlList connect_to;
  // The last URL parsed, as text and parts: a client sends to the same few URLs again and
  // again, and the parse depends on the text alone.
  std::string parsed_text;
  encoding::Url parsed_url;

  // One request; redirects are the caller's business.
  std::variant<HttpResponse, HttpError> Send(const HttpRequest& request, const Hop& hop,
                                             const Failure& fail,
                                             std::chrono::steady_clock::time_point started,
                                             std::chrono::steady_clock::time_point deadline,
                                             const StopToken& stop);
};

HttpTransport::HttpTransport(HttpOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
  if (!impl_->options.connect_to.empty()) {
    impl_->connect_to.reset(curl_slist_append(nullptr, ("::" + impl_->options.connect_to).c_str()));
  }
}

HttpTransport::~HttpTransport() = default;

std::variant<HttpResponse, HttpError> HttpTransport::Impl::Send(
    const HttpRequest& request, const Hop& hop, const Failure& fail,
    std::chrono::steady_clock::time_point started, std::chrono::steady_clock::time_point deadline,
    const StopToken& stop) {
  // As Go's transport: the scheme, then the headers, then the host.
  if (hop.url->scheme != "http" && hop.url->scheme != "https") {
    return fail(HttpError::kTransport,
                "unsupported protocol scheme " + unicode::GoQuote(hop.url->scheme));
  }
  const bool reuse = options.reuse_connection;
  KeptSetup own_setup;
  KeptSetup& setup = reuse ? kept : own_setup;
  const bool repeat = reuse && setup.Repeats(request, hop);
  if (!repeat) {
    setup.valid = false;
    setup.lines = HeaderLines{};
    if (auto problem = BuildHeaderLines(options, request.headers, hop, setup.lines)) {
      return fail(HttpError::kTransport, *problem);
    }
  }
  if (hop.url->host.empty()) return fail(HttpError::kTransport, "http: no Host in request URL");
  if (stop.Cancelled()) return fail(HttpError::kCancelled, kCancelledReason);
  const auto time_left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (time_left.count() <= 0) return fail(HttpError::kTimeout, kHeaderTimeoutReason);

  MultiHandle own_pool;
  EasyHandle own_easy;
  MultiHandle& multi = reuse ? pool : own_pool;
  EasyHandle& handle = reuse ? easy : own_easy;
  if (!multi) multi.reset(curl_multi_init());
  if (!handle) handle.reset(curl_easy_init());
  if (!multi || !handle) return fail(HttpError::kTransport, "out of memory");

  Exchange& exchange = setup.exchange;
  exchange = Exchange{};
  exchange.easy = handle.get();
  exchange.replayable = encoding::IsReplayable(hop.method, hop.sends_body);
  exchange.max_body = options.max_body_bytes;
  exchange.started = started;
  char* const error_text = setup.error_text;
  error_text[0] = '\0';
  if (repeat) {
    // Every option stands as the last exchange left it; only the body is new.
    if (hop.sends_body && !SetBody(handle.get(), hop)) {
      setup.valid = false;
      return fail(HttpError::kTransport, "cannot configure the http client");
    }
  } else {
    // A reset forgets every option of the last exchange (and the pointers into it) but keeps
    // the handle's memory.
    curl_easy_reset(handle.get());
    setup.connection_url = ConnectionUrl(*hop.url);
    setup.target = hop.url->RequestUri();
    const curl_blob trust{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(),
                          CURL_BLOB_COPY};
    if (!Configure(handle.get(), {options, hop, setup.connection_url, setup.target, time_left,
                                  setup.lines, connect_to.get(), exchange, error_text, trust})) {
      return fail(HttpError::kTransport, "cannot configure the http client");
    }
    if (reuse) {
      setup.method = hop.method;
      setup.url = request.url;
      setup.headers = request.headers;
      setup.sends_body = hop.sends_body;
    }
  }

  const MultiAttachment attachment(multi.get(), handle.get());
  if (attachment.code() != CURLM_OK) {
    return fail(HttpError::kTransport, curl_multi_strerror(attachment.code()));
  }
  const TransferEnding ending = RunTransfer(multi.get(), handle.get(), stop);
  // Only a first request that ran to its end leaves the handle fit to repeat. After a resend
  // the handle is reset too: curl counts resends on a handle until a reset and refuses the
  // sixth, however far apart they came.
  setup.valid = reuse && hop.first && ending.multi_fault == CURLM_OK && !ending.cancelled &&
                ending.result == CURLE_OK && !exchange.body_exceeded && !exchange.resent;
  if (ending.multi_fault != CURLM_OK) {
    return fail(HttpError::kTransport, curl_multi_strerror(ending.multi_fault));
  }

  TransferFailure failure = ClassifyEnding(ending, exchange, handle.get(), error_text);
  if (failure.error && !failure.after_headers)
    return fail(failure.error->kind, failure.error->message);

  HttpResponse response;
  long status_code = 0;
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status_code);
  response.status_code = static_cast<int>(status_code);
  response.status = std::move(exchange.status);
  response.headers = std::move(exchange.headers);
  response.body = std::move(exchange.body);
  response.body_exceeded = exchange.body_exceeded;
  response.body_error = std::move(failure.error);
  response.time_to_headers = exchange.time_to_headers;
  return response;
}

std::variant<HttpResponse, HttpError> HttpTransport::Do(const HttpRequest& request,
                                                        const StopToken& stop) {
  const HttpOptions& options = impl_->options;
  const std::string method = request.method.empty() ? "GET" : request.method;
  // Go refuses a bad method and a URL that does not parse while building the request, so
  // those errors name no operation.
  if (!encoding::IsToken(method)) {
    return HttpError{HttpError::kTransport, "net/http: invalid method " + unicode::GoQuote(method)};
  }
  if (request.url != impl_->parsed_text || impl_->parsed_text.empty()) {
    Result<encoding::Url> parsed = encoding::ParseUrl(request.url);
    if (!parsed) return HttpError{HttpError::kTransport, parsed.error().message};
    encoding::DropEmptyPort(*parsed);
    impl_->parsed_url = std::move(*parsed);
    impl_->parsed_text = request.url;
  }

  const auto started = std::chrono::steady_clock::now();
  const auto deadline = started + options.timeout;
  Failure fail(method);
  Hop hop;
  hop.method = method;
  hop.url = &impl_->parsed_url;
  hop.body = &request.body;
  hop.sends_body = encoding::StatesBodyLength(method, request.body.has_value());
  encoding::Url redirected;  // the URL of the latest redirect
  std::string first_address;
  for (int made = 1;; ++made) {
    fail.set_url(hop.url);
    auto outcome = impl_->Send(request, hop, fail, started, deadline, stop);
    auto* response = std::get_if<HttpResponse>(&outcome);
    if (response == nullptr || options.max_redirects <= 0) return outcome;

    // As Go's client: 301, 302 and 303 turn every method but GET and HEAD into a GET without
    // a body; 307 and 308 repeat the method and the first request's body. A redirect answer
    // without a Location is the answer.
    const int status = response->status_code;
    const bool see_other = status == 301 || status == 302 || status == 303;
    if (!see_other && status != 307 && status != 308) return outcome;
    const std::string location(encoding::FirstHeaderValue(response->headers, "Location"));
    if (location.empty()) return outcome;
    Result<encoding::Url> next = encoding::ResolveUrl(*hop.url, location);
    if (!next) {
      return fail(HttpError::kTransport,
                  "failed to parse Location header " +
                      unicode::GoQuote(encoding::RedactWrittenUrl(location, false)) + ": " +
                      next.error().message);
    }
    if (made >= options.max_redirects) {
      fail.set_written(encoding::RedactWrittenUrl(location, true));
      return fail(HttpError::kTransport,
                  "stopped after " + std::to_string(options.max_redirects) + " redirects");
    }
    encoding::DropEmptyPort(*next);
    if (see_other) {
      if (hop.method != "GET" && hop.method != "HEAD") hop.method = "GET";
      hop.body = nullptr;
      hop.sends_body = false;
    } else {
      hop.body = &request.body;
      hop.sends_body = encoding::StatesBodyLength(hop.method, request.body.has_value());
    }
    // Credentials stay with the first request's host and its subdomains, and never go from
    // https to http; once left behind they stay behind.
    if (first_address.empty()) first_address = encoding::DialAddress(impl_->parsed_url);
    hop.credentials = hop.credentials &&
                      encoding::IsDomainOrSubdomain(encoding::DialAddress(*next), first_address) &&
                      !(impl_->parsed_url.scheme == "https" && next->scheme == "http");
    hop.referer = encoding::RefererFor(*hop.url, *next);
    redirected = std::move(*next);
    hop.url = &redirected;
    hop.first = false;
  }
}

}  // namespace orvo::platform
