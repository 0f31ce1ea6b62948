// A scripted HTTP or HTTPS server on 127.0.0.1 for tests, recording every request it gets.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
class Server;
struct Response;
}  // namespace httplib

namespace orvo::testkit {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string path;    // without the query
  std::string target;  // as on the request line
  // As received, names spelled as the client sent them; sorted by name without regard to
  // case, and headers with an empty value are missing (the server library drops them).
  HeaderPairs headers;
  std::string body;
  int remote_port = 0;  // one per TCP connection

  // The first value of the header (name case ignored), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct LoopbackAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "text/plain";
  HeaderPairs headers;  // extra response headers
  // Sent with status as a Location header; status should be a 3xx.
  std::string redirect_to;
  // Wait before the status line. Cut short when the server stops.
  std::chrono::milliseconds delay{0};
  // After the headers and all but the last body byte, wait this long before the last byte
  // (the body must not be empty). Cut short when the server stops.
  std::chrono::milliseconds stall_body{0};
  // Let the server library compress the body when the client accepts it (gzip, or br when
  // offered too); only text and JSON content types are compressed. Off: never compressed.
  bool compress = false;
};

// Answers one request. Called on the server's worker threads, possibly several at once.
using LoopbackHandler = std::function<LoopbackAnswer(const RecordedRequest&)>;

class LoopbackServer {
 public:
  enum class Scheme { kHttp, kHttps };

  // Listens on 127.0.0.1 at a free port. HTTPS uses a self-signed P-256 certificate made for
  // this server, naming certificate_names (OpenSSL's subjectAltName syntax). Aborts the test
  // program when it cannot start.
  explicit LoopbackServer(Scheme scheme = Scheme::kHttp,
                          const std::string& certificate_names = "IP:127.0.0.1,DNS:localhost");
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Whether this build can serve HTTPS: the certificates are made with OpenSSL, which the
  // Windows test build does not have.
  static bool ServesHttps();

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string Url(std::string_view path) const;
  // The server's certificate in PEM form (HTTPS only), to trust it in a client.
  const std::string& CertificatePem() const { return certificate_pem_; }

  // The answer to method and path (exact match, without the query). A HEAD request without an
  // answer of its own gets the GET answer's status and headers.
  void Script(const std::string& method, const std::string& path, LoopbackAnswer answer);
  // A function that answers method and path; replaces any earlier script for them.
  void Handle(const std::string& method, const std::string& path, LoopbackHandler handler);
  // Answers everything nothing else answers. Initially: 404 with body "no answer scripted".
  void HandleOthers(LoopbackHandler handler);

  // How long an idle kept-alive connection stays open (one second unless set); Stop() waits as
  // long for connections a client still holds. Set it before the first request.
  void KeepIdleConnectionsFor(std::chrono::seconds idle);

  // Every request so far, in the order they arrived.
  std::vector<RecordedRequest> Requests() const;

  // Ends pending delays, closes the listener and waits for the server's threads. Idle kept-alive
  // connections are waited for up to their idle time. Called by the destructor.
  void Stop();

 private:
  void Answer(LoopbackAnswer answer, httplib::Response& response);
  // Waits for duration or until Stop(); false when stopped.
  bool Pause(std::chrono::milliseconds duration);

  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;
  std::string origin_;
  std::string certificate_pem_;

  mutable std::mutex mutex_;
  std::condition_variable stopping_changed_;
  bool stopping_ = false;
  std::map<std::pair<std::string, std::string>, LoopbackHandler> handlers_;
  LoopbackHandler fallback_;
  std::vector<RecordedRequest> requests_;
};

}  // namespace orvo::testkit
