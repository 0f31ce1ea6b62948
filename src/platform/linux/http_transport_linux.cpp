// The HTTP transport on libcurl's multi interface, so a stop can end any wait of an exchange.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/os_error.h"
#include "base/unicode.h"
#include "platform/http_transport.h"
#include "platform/linux/curl_handles.h"

namespace orvo::platform {
namespace {

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

constexpr std::string_view kCancelledReason = "context canceled";
constexpr std::string_view kHeaderTimeoutReason =
    "context deadline exceeded (Client.Timeout exceeded while awaiting headers)";
constexpr std::string_view kBodyTimeoutReason =
    "context deadline exceeded (Client.Timeout or context cancellation while reading body)";
constexpr std::string_view kCutHeadersReason = "unexpected EOF";
// The connection closed before one byte of the answer came.
constexpr std::string_view kNoAnswerReason = "EOF";

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenChar);
}

// As Go's httpguts.ValidHeaderFieldValue: no control characters other than the tab.
bool IsValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

std::string_view TrimBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// The scheme as Go's url.Parse finds it: letters first, then letters, digits, "+", "-" or ".",
// ended by ":". Empty when the URL has none.
std::string SchemeOf(std::string_view url) {
  for (std::size_t i = 0; i < url.size(); ++i) {
    const char c = url[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return {};
      continue;
    }
    if (c != ':' || i == 0) return {};
    std::string scheme(url.substr(0, i));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), AsciiLower);
    return scheme;
  }
  return {};
}

// Where the password of a URL's user information sits, as [begin, end); empty when it has none.
struct PasswordSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool present = false;
};

// In a URL that does not parse, a password may hold a "/", "?" or "#" left unescaped: there
// the user information runs to the last "@" of the whole URL.
PasswordSpan FindPassword(std::string_view url, bool parsed = true) {
  std::size_t authority = std::string_view::npos;
  const std::string scheme = SchemeOf(url);
  if (!scheme.empty() && url.substr(scheme.size(), 3) == "://") {
    authority = scheme.size() + 3;
  } else if (url.substr(0, 2) == "//") {
    authority = 2;
  }
  if (authority == std::string_view::npos) return {};
  const std::size_t authority_end =
      parsed ? std::min(url.find_first_of("/?#", authority), url.size()) : url.size();
  const std::string_view host_part = url.substr(authority, authority_end - authority);
  const std::size_t at = host_part.rfind('@');
  if (at == std::string_view::npos) return {};
  const std::size_t colon = host_part.substr(0, at).find(':');
  if (colon == std::string_view::npos) return {};
  return {authority + colon + 1, authority + at, true};
}

// The URL with its password shown as "***", as Go's client writes it into errors.
std::string MaskPassword(std::string_view url, bool parsed = true) {
  const PasswordSpan span = FindPassword(url, parsed);
  std::string out(url);
  if (span.present) out.replace(span.begin, span.end - span.begin, "***");
  return out;
}

std::string PercentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

void ReplaceAll(std::string& text, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos;
       at = text.find(what, at + with.size())) {
    text.replace(at, what.size(), with);
  }
}

// Go's url.Error operation name: "Post" for POST; the first character kept as it is.
std::string OperationName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string op(method);
  std::transform(op.begin() + 1, op.end(), op.begin() + 1, AsciiLower);
  return op;
}

// As Go's Request.isReplayable: a request its client may send again after writing it.
bool IsReplayable(std::string_view method, bool sends_body) {
  return !sends_body &&
         (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE");
}

// Everything one exchange collects through curl's callbacks.
struct Exchange {
  CURL* easy = nullptr;
  std::size_t max_body = 0;
  bool following_redirects = false;
  bool replayable = false;
  std::chrono::steady_clock::time_point started;

  // The requests curl starts: a redirect makes a new request; the same request started again
  // is curl's resend after a kept-alive connection closed without answering.
  int redirects = 0;
  int redirects_at_last_start = -1;
  long request_bytes_at_last_start = 0;
  bool resent = false;          // curl started the same request again
  bool replayed = false;        // ... after some of it had been written
  bool refused_resend = false;  // ... and that was not allowed

  int block_status = 0;  // status of the header block being read
  std::string block_location;
  std::string status;
  std::vector<HttpHeader> headers;
  std::string last_redirect;  // Location of the last redirect curl was to follow
  bool final_headers = false;
  std::chrono::nanoseconds time_to_headers{0};

  std::string body;
  bool body_exceeded = false;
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
    exchange.block_location.clear();
    return length;
  }
  if (line.empty()) {
    // curl follows any 3xx answer that names a location; those and 1xx answers are not final.
    const bool followed = exchange.following_redirects && exchange.block_status >= 300 &&
                          exchange.block_status < 400 && !exchange.block_location.empty();
    if (followed) {
      exchange.last_redirect = exchange.block_location;
      ++exchange.redirects;
    } else if (exchange.block_status >= 200) {
      exchange.final_headers = true;
      exchange.time_to_headers = std::chrono::steady_clock::now() - exchange.started;
    }
    return length;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !exchange.headers.empty()) {
    // An obsolete folded continuation joins its header's value, as Go's reader does.
    exchange.headers.back().value.append(" ").append(TrimBlanks(line));
    return length;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  HttpHeader header{std::string(line.substr(0, colon)),
                    std::string(TrimBlanks(line.substr(colon + 1)))};
  if (exchange.block_location.empty() && EqualsIgnoringCase(header.name, "Location")) {
    exchange.block_location = header.value;
  }
  exchange.headers.push_back(std::move(header));
  return length;
}

// Called before each request curl writes. curl sends a request again on a new connection when
// a kept-alive one closed before any answer, whatever was written. Go's client (and so this
// one) sends it again only when none of its bytes were written, or, once, when it is a bodiless
// GET, HEAD, OPTIONS or TRACE; anything else fails, so a push is never received twice.
int OnRequestStart(void* user, char* /*remote_ip*/, char* /*local_ip*/, int /*remote_port*/,
                   int /*local_port*/) {
  auto& exchange = *static_cast<Exchange*>(user);
  long written = 0;  // the request bytes written so far in this exchange, redirects included
  if (curl_easy_getinfo(exchange.easy, CURLINFO_REQUEST_SIZE, &written) != CURLE_OK) {
    exchange.refused_resend = exchange.redirects_at_last_start == exchange.redirects;
    return exchange.refused_resend ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  }
  if (exchange.redirects_at_last_start == exchange.redirects) {
    exchange.resent = true;
    if (written != exchange.request_bytes_at_last_start) {
      if (!exchange.replayable || exchange.replayed) {
        exchange.refused_resend = true;
        return CURL_PREREQFUNC_ABORT;
      }
      exchange.replayed = true;
    }
  }
  exchange.redirects_at_last_start = exchange.redirects;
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

// Builds the errors of one exchange: `Op "url": reason`, the URL's password masked.
class Failure {
 public:
  Failure(std::string_view method, std::string_view url) : op_(OperationName(method)), url_(url) {}
  void set_url(std::string_view url) { url_ = url; }
  HttpError operator()(HttpError::Kind kind, std::string_view reason) const {
    return HttpError{kind,
                     op_ + " " + unicode::GoQuote(MaskPassword(url_)) + ": " + std::string(reason)};
  }

 private:
  std::string op_;
  std::string url_;
};

// Refuses what Go's client refuses before sending: a URL whose scheme is not http or https
// (curl would guess one or follow file://) and a URL that does not parse.
std::optional<std::string> CheckUrl(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https") {
    return "unsupported protocol scheme " + unicode::GoQuote(scheme);
  }
  UrlHandle parsed(curl_url());
  if (!parsed) return "out of memory";
  const CURLUcode code = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0);
  if (code != CURLUE_OK) return curl_url_strerror(code);
  return std::nullopt;
}

struct HeaderLines {
  HeaderList list;
  bool has_accept_encoding = false;
};

// The caller's headers as curl header lines, checked as Go checks them; the reason on failure.
std::optional<std::string> BuildHeaderLines(const HttpRequest& request, bool sends_body,
                                            HeaderLines& lines) {
  auto append = [&lines](const std::string& line) {
    curl_slist* grown = curl_slist_append(lines.list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)lines.list.release();  // grown is the same list, one line longer
    lines.list.reset(grown);
    return true;
  };
  bool has_content_type = false;
  bool has_expect = false;
  for (const HttpHeader& header : request.headers) {
    if (!IsToken(header.name))
      return "net/http: invalid header field name " + unicode::GoQuote(header.name);
    if (!IsValidHeaderValue(header.value)) {
      return "net/http: invalid header field value for " + unicode::GoQuote(header.name);
    }
    const std::string_view name = header.name;
    if (EqualsIgnoringCase(name, "Host") || EqualsIgnoringCase(name, "Content-Length") ||
        EqualsIgnoringCase(name, "Transfer-Encoding") || EqualsIgnoringCase(name, "Trailer")) {
      continue;
    }
    has_content_type |= EqualsIgnoringCase(name, "Content-Type");
    has_expect |= EqualsIgnoringCase(name, "Expect");
    lines.has_accept_encoding |= EqualsIgnoringCase(name, "Accept-Encoding");
    const std::string_view value = TrimBlanks(header.value);
    // "Name:" would remove the header; "Name;" sends it with an empty value.
    if (!append(value.empty() ? header.name + ";" : header.name + ": " + std::string(value))) {
      return "out of memory";
    }
  }
  // "Name:" removes what curl would add on its own: a form content type for a body without
  // one, and "Expect: 100-continue" for bodies over 1 MiB.
  if (sends_body && !has_content_type && !append("Content-Type:")) return "out of memory";
  if (!has_expect && !append("Expect:")) return "out of memory";
  return std::nullopt;
}

template <typename T>
bool Set(CURL* easy, CURLoption option, T value) {
  return curl_easy_setopt(easy, option, value) == CURLE_OK;
}

struct EasySetup {
  const HttpOptions& options;
  const HttpRequest& request;
  const std::string& method;
  bool sends_body;
  const HeaderLines& headers;
  Exchange& exchange;
  char* error_text;  // CURL_ERROR_SIZE bytes
  const curl_blob& trust;
};

// POSTFIELDS is not copied: the request outlives the transfer.
bool SetBody(CURL* easy, const HttpRequest& request) {
  static constexpr char kEmpty[] = "";
  const std::string_view body = request.body ? std::string_view(*request.body) : kEmpty;
  return Set(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) &&
         Set(easy, CURLOPT_POSTFIELDS, body.data());
}

bool Configure(CURL* easy, const EasySetup& setup) {
  const HttpOptions& options = setup.options;
  const long timeout_ms = static_cast<long>(std::max<std::int64_t>(options.timeout.count(), 1));
  bool ok = Set(easy, CURLOPT_URL, setup.request.url.c_str()) &&
            Set(easy, CURLOPT_ERRORBUFFER, setup.error_text) && Set(easy, CURLOPT_NOSIGNAL, 1L) &&
            Set(easy, CURLOPT_PROTOCOLS_STR, "http,https") &&
            Set(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") && Set(easy, CURLOPT_PROXY, "") &&
            Set(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) &&
            Set(easy, CURLOPT_TIMEOUT_MS, timeout_ms) &&
            Set(easy, CURLOPT_CONNECTTIMEOUT_MS, timeout_ms) &&
            // An abandoned name lookup is left to finish on its own instead of being waited for.
            Set(easy, CURLOPT_QUICK_EXIT, 1L) &&
            Set(easy, CURLOPT_FOLLOWLOCATION, options.max_redirects > 0 ? 1L : 0L) &&
            Set(easy, CURLOPT_MAXREDIRS, static_cast<long>(std::max(options.max_redirects, 0))) &&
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
  if (ok && options.accept_gzip && !setup.headers.has_accept_encoding) {
    ok = Set(easy, CURLOPT_ACCEPT_ENCODING, "gzip");
  }
  if (!ok) return false;

  // POST goes through POSTFIELDS so that curl's redirect policy turns it into a GET on 301, 302
  // and 303; a custom "POST" would be sent again without its body. HEAD must not wait for a
  // body, which a custom "HEAD" would.
  const std::string& method = setup.method;
  if (method == "HEAD") return Set(easy, CURLOPT_NOBODY, 1L);
  if (!setup.sends_body) {
    return method == "GET" ? Set(easy, CURLOPT_HTTPGET, 1L)
                           : Set(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (method != "POST" && !Set(easy, CURLOPT_CUSTOMREQUEST, method.c_str())) return false;
  return SetBody(easy, setup.request);
}

// curl's description of a failure, with the OS reason when there is one.
std::string CurlReason(CURL* easy, CURLcode result, const char* error_text) {
  std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  long os_errno = 0;
  if (curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_errno) == CURLE_OK && os_errno != 0) {
    reason += ": " + ErrnoText(static_cast<int>(os_errno));
  }
  return reason;
}

// Replaces the passwords of the URLs in text (as written and percent-decoded) with "***".
void ScrubPasswords(std::string& text, std::initializer_list<std::string_view> urls) {
  for (const std::string_view url : urls) {
    const PasswordSpan span = FindPassword(url);
    if (!span.present) continue;
    const std::string_view password = url.substr(span.begin, span.end - span.begin);
    ReplaceAll(text, password, "***");
    ReplaceAll(text, PercentDecode(password), "***");
  }
}

}  // namespace

Result<void> InitHttp() {
  const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (code != CURLE_OK) return Error{std::string("http init: ") + curl_easy_strerror(code)};
  return Ok();
}

namespace {

// What the kept easy handle was set up for, and the objects its options point into. A client
// repeats the same request (method, URL, headers) with a new body at every push; such a
// repeat only needs its body set, as long as the last exchange on the handle ended cleanly.
struct KeptSetup {
  std::string method;
  std::string url;
  std::vector<HttpHeader> headers;
  bool sends_body = false;
  HeaderLines lines;
  Exchange exchange;
  char error_text[CURL_ERROR_SIZE] = {};
  bool valid = false;

  bool Repeats(const HttpRequest& request, const std::string& request_method,
               bool request_sends_body) const {
    return valid && request_sends_body == sends_body && request_method == method &&
           request.url == url && request.headers == headers;
  }
};

}  // namespace

struct HttpTransport::Impl {
  HttpOptions options;
  // With reuse, the handles outlive the exchanges: the multi handle owns the connection cache,
  // and the easy handle is set up again only when the request differs from the last one.
  MultiHandle pool;
  EasyHandle easy;
  KeptSetup kept;
  // The last URL that passed CheckUrl: a client sends to the same few URLs again and again,
  // and the check depends on the text alone.
  std::string checked_url;
};

HttpTransport::HttpTransport(HttpOptions options) : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

HttpTransport::~HttpTransport() = default;

std::variant<HttpResponse, HttpError> HttpTransport::Do(const HttpRequest& request,
                                                        const StopToken& stop) {
  const HttpOptions& options = impl_->options;
  const std::string method = request.method.empty() ? "GET" : request.method;
  Failure fail(method, request.url);

  // Go refuses a bad method while building the request, so that error names no URL.
  if (!IsToken(method)) {
    return HttpError{HttpError::kTransport, "net/http: invalid method " + unicode::GoQuote(method)};
  }
  if (request.url != impl_->checked_url) {
    if (auto problem = CheckUrl(request.url)) {
      fail.set_url(MaskPassword(request.url, /*parsed=*/false));
      return fail(HttpError::kTransport, *problem);
    }
    impl_->checked_url = request.url;
  }
  // Go states a length of 0 for these even without a body.
  const bool sends_body =
      request.body.has_value() || method == "POST" || method == "PUT" || method == "PATCH";
  const bool reuse = options.reuse_connection;
  KeptSetup own_setup;
  KeptSetup& setup = reuse ? impl_->kept : own_setup;
  const bool repeat = reuse && setup.Repeats(request, method, sends_body);
  if (!repeat) {
    setup.valid = false;
    setup.lines = HeaderLines{};
    if (auto problem = BuildHeaderLines(request, sends_body, setup.lines)) {
      return fail(HttpError::kTransport, *problem);
    }
  }
  if (stop.Cancelled()) return fail(HttpError::kCancelled, kCancelledReason);

  MultiHandle own_pool;
  EasyHandle own_easy;
  MultiHandle& pool = reuse ? impl_->pool : own_pool;
  EasyHandle& easy = reuse ? impl_->easy : own_easy;
  if (!pool) pool.reset(curl_multi_init());
  if (!easy) easy.reset(curl_easy_init());
  if (!pool || !easy) return fail(HttpError::kTransport, "out of memory");

  Exchange& exchange = setup.exchange;
  exchange = Exchange{};
  exchange.easy = easy.get();
  exchange.replayable = IsReplayable(method, sends_body);
  exchange.max_body = options.max_body_bytes;
  exchange.following_redirects = options.max_redirects > 0;
  char* const error_text = setup.error_text;
  error_text[0] = '\0';
  if (repeat) {
    // Every option stands as the last exchange left it; only the body is new.
    if (sends_body && !SetBody(easy.get(), request)) {
      setup.valid = false;
      return fail(HttpError::kTransport, "cannot configure the http client");
    }
  } else {
    // A reset forgets every option of the last exchange (and the pointers into it) but keeps
    // the handle's memory.
    curl_easy_reset(easy.get());
    const curl_blob trust{const_cast<char*>(options.ca_pem.data()), options.ca_pem.size(),
                          CURL_BLOB_COPY};
    if (!Configure(easy.get(), {options, request, method, sends_body, setup.lines, exchange,
                                error_text, trust})) {
      return fail(HttpError::kTransport, "cannot configure the http client");
    }
    if (reuse) {
      setup.method = method;
      setup.url = request.url;
      setup.headers = request.headers;
      setup.sends_body = sends_body;
    }
  }

  exchange.started = std::chrono::steady_clock::now();
  const MultiAttachment attachment(pool.get(), easy.get());
  if (attachment.code() != CURLM_OK) {
    return fail(HttpError::kTransport, curl_multi_strerror(attachment.code()));
  }
  const TransferEnding ending = RunTransfer(pool.get(), easy.get(), stop);
  // Only an exchange that ran to its end, without a redirect, leaves the handle fit to repeat.
  // After a resend the handle is reset too: curl counts resends on a handle until a reset and
  // refuses the sixth, however far apart they came.
  setup.valid = reuse && ending.multi_fault == CURLM_OK && !ending.cancelled &&
                ending.result == CURLE_OK && exchange.last_redirect.empty() &&
                !exchange.body_exceeded && !exchange.resent;
  if (ending.multi_fault != CURLM_OK) {
    return fail(HttpError::kTransport, curl_multi_strerror(ending.multi_fault));
  }

  // Until the final headers are in, a failure is the exchange's; after, it is the body's.
  std::optional<HttpError> body_error;
  const CURLcode result = ending.result;
  if (ending.cancelled) {
    if (!exchange.final_headers) return fail(HttpError::kCancelled, kCancelledReason);
    body_error = HttpError{HttpError::kCancelled, std::string(kCancelledReason)};
  } else if (result == CURLE_OPERATION_TIMEDOUT) {
    if (!exchange.final_headers) return fail(HttpError::kTimeout, kHeaderTimeoutReason);
    body_error = HttpError{HttpError::kTimeout, std::string(kBodyTimeoutReason)};
  } else if (exchange.refused_resend || result == CURLE_GOT_NOTHING) {
    return fail(HttpError::kTransport, kNoAnswerReason);
  } else if (result == CURLE_TOO_MANY_REDIRECTS) {
    // As Go's client: the error names the location it refused to follow.
    fail.set_url(exchange.last_redirect);
    return fail(HttpError::kTransport,
                "stopped after " + std::to_string(options.max_redirects) + " redirects");
  } else if (result == CURLE_OK && !exchange.final_headers) {
    // curl takes a server that hangs up in the middle of the headers for a whole answer without
    // a body; Go's client reports the cut, and so does this one.
    char* effective = nullptr;
    if (!exchange.last_redirect.empty() &&
        curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
        effective != nullptr) {
      fail.set_url(effective);
    }
    return fail(HttpError::kTransport, kCutHeadersReason);
  } else if (result != CURLE_OK && !(result == CURLE_WRITE_ERROR && exchange.body_exceeded)) {
    std::string reason = CurlReason(easy.get(), result, error_text);
    if (!exchange.last_redirect.empty()) {
      // As Go's client: the error names the URL of the request that failed.
      char* effective = nullptr;
      if (result == CURLE_UNSUPPORTED_PROTOCOL) {
        fail.set_url(exchange.last_redirect);
        reason =
            "unsupported protocol scheme " + unicode::GoQuote(SchemeOf(exchange.last_redirect));
      } else if (curl_easy_getinfo(easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK &&
                 effective != nullptr) {
        fail.set_url(effective);
      }
    }
    // curl's own text may quote a URL, and the password must never reach a log line.
    ScrubPasswords(reason, {request.url, exchange.last_redirect});
    if (!exchange.final_headers) return fail(HttpError::kTransport, reason);
    body_error = HttpError{HttpError::kTransport, std::move(reason)};
  }

  HttpResponse response;
  long status_code = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status_code);
  response.status_code = static_cast<int>(status_code);
  response.status = std::move(exchange.status);
  response.headers = std::move(exchange.headers);
  response.body = std::move(exchange.body);
  response.body_exceeded = exchange.body_exceeded;
  response.body_error = std::move(body_error);
  response.time_to_headers = exchange.time_to_headers;
  return response;
}

}  // namespace orvo::platform
