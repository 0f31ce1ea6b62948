// The HTTP transport: one HTTP/1.1 exchange, bounded by a time limit and the stop token.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/result.h"
#include "platform/stop.h"

namespace orvo::platform {

// Prepares the HTTP library for the process. Call once from the entry function before any
// other thread exists; a second call is harmless.
Result<void> InitHttp();

struct HttpOptions {
  // Overall limit of one exchange: name lookup, connecting, TLS, redirects, headers and body.
  std::chrono::milliseconds timeout{45000};
  // false: neither the certificate chain nor the host name is checked.
  bool verify_tls = true;
  // Redirects followed as Go's client follows them (301, 302, 303, 307 and 308 with a
  // Location); at most max_redirects requests in all, as Go's client counts (10: nine
  // redirects followed, the tenth refused). 0 = none followed (the 3xx answer is returned).
  int max_redirects = 10;
  // Headers that go along on a redirect only while its target is the first request's host
  // and port or a subdomain of that host, and never from https to http; names compared
  // without regard to case. Go's client keeps these for Authorization and cookies.
  std::vector<std::string> credential_headers = {"Authorization", "Www-Authenticate", "Cookie",
                                                 "Cookie2"};
  // false: a fresh connection for every exchange, closed after it.
  bool reuse_connection = true;
  // Ask for gzip and decompress. Not done when the caller sends its own Accept-Encoding.
  bool accept_gzip = true;
  // At most this many decompressed body bytes are read.
  std::size_t max_body_bytes = 16 * 1024 * 1024 + 1;
  // When set, the only certificates trusted (tests); empty = the system's trust store.
  std::string ca_pem;
  // When set ("127.0.0.1:PORT"), every connection goes there whatever the URL names (tests:
  // the request for any host reaches a loopback server).
  std::string connect_to;
};

struct HttpHeader {
  std::string name;
  std::string value;

  bool operator==(const HttpHeader&) const = default;
};

struct HttpRequest {
  std::string method;  // "GET" when empty
  std::string url;     // read as Go's net/url reads it; must name its scheme, http or https
  // Sent as given, name spelling kept. Host, Content-Length, Transfer-Encoding and Trailer are
  // left out: the URL and the body decide them.
  std::vector<HttpHeader> headers;
  // Sent with its length. POST, PUT and PATCH state a length of 0 when it is absent.
  std::optional<std::string> body;
};

// Why an exchange failed. The message reads like Go's net/http client:
// `Post "https://user:***@host/path": <reason>`.
struct HttpError {
  enum Kind { kTransport, kTimeout, kCancelled };
  Kind kind;
  std::string message;
};

struct HttpResponse {
  int status_code = 0;
  // As Go's Response.Status: the text after the first blank of the last status line
  // ("500 Internal Server Error"; "500" when the server sent no reason phrase).
  std::string status;
  std::vector<HttpHeader> headers;  // of the final response, in the order received
  std::string body;                 // decompressed; at most max_body_bytes
  // More than max_body_bytes were available; the rest was not read.
  bool body_exceeded = false;
  // Reading the body failed after the headers had arrived; body holds what came before.
  // Its message is the reason alone (no method or URL), e.g. "context canceled".
  std::optional<HttpError> body_error;
  // From the start of the exchange to the end of the final response's headers.
  std::chrono::nanoseconds time_to_headers{0};
};

// Something that makes one HTTP exchange at a time: HttpTransport on the network, or a fake
// that answers from memory (tests, fuzzing).
class HttpExchanger {
 public:
  virtual ~HttpExchanger() = default;
  virtual std::variant<HttpResponse, HttpError> Do(const HttpRequest& request,
                                                   const StopToken& stop) = 0;
};

// One client with its own connection pool. Not for use from two threads at once.
class HttpTransport final : public HttpExchanger {
 public:
  explicit HttpTransport(HttpOptions options);
  ~HttpTransport() override;
  HttpTransport(const HttpTransport&) = delete;
  HttpTransport& operator=(const HttpTransport&) = delete;

  // One exchange, redirects included. Never throws. Fails before sending for a method that is
  // not a token ("net/http: invalid method ..."), a URL Go's net/url refuses (its error text
  // alone), a scheme other than http or https, a URL without a host, or a header name or value
  // Go would refuse. The request line carries the URL's request target as Go writes it and the
  // Host header its host in ASCII form. A stop ends the exchange at once with "context
  // canceled"; the time limit gives kTimeout. Once the final headers have arrived, failures are
  // reported in HttpResponse::body_error instead. A request whose bytes were written is never
  // sent again but as a redirect asks.
  std::variant<HttpResponse, HttpError> Do(const HttpRequest& request,
                                           const StopToken& stop) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace orvo::platform
