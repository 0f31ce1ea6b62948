// Raw-socket servers on 127.0.0.1 that misbehave on purpose, for fault tests of the real
// binary: answers cut off or trickled, and TLS handshakes met with something else.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testing/loopback_server.h"

namespace orvo::testkit {

class ConnectionListener;

// How the fault server answers one request. Every answer ends its connection.
struct FaultAnswer {
  enum class Mode {
    kWhole,           // status line, headers and body, then the connection is closed
    kCloseAtOnce,     // closed as soon as the request is read: not one byte of answer
    kCloseMidHeader,  // the status line and part of the headers, then closed
    kCloseMidBody,    // the headers and the first half of the body, then closed
    kTrickle,         // the headers at once, then the body one byte a second
  };
  Mode mode = Mode::kWhole;
  int status = 200;  // sent with its standard reason phrase
  std::string body;
};

using FaultHandler = std::function<FaultAnswer(const RecordedRequest&)>;

struct ServedRequest {
  RecordedRequest request;
  bool finished = false;  // the answer has ended, one way or the other
  // The client closed its end before the whole answer was sent.
  bool client_hung_up = false;
  // From the end of the request to the end of the answer or to the client's hang-up.
  std::chrono::milliseconds lasted{0};
};

// A plain HTTP/1.1 server that answers each request as its handler says.
class FaultServer {
 public:
  explicit FaultServer(FaultHandler handler);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http://127.0.0.1:PORT" followed by path.
  std::string Url(std::string_view path) const;
  // Every request so far, in the order they arrived.
  std::vector<ServedRequest> Served() const;
  // Ends every answer under way and waits for the server's threads. Called by the destructor.
  void Stop();

 private:
  void Serve(int connection);

  FaultHandler handler_;
  mutable std::mutex mutex_;
  std::vector<ServedRequest> served_;
  std::unique_ptr<ConnectionListener> listener_;
};

// A front door for an HTTPS server. The connections that `reply_for` gives a text (by their
// number, from 0) get that text in place of a TLS handshake and are closed; the others are
// relayed to the upstream port byte for byte.
class TlsBreaker {
 public:
  using ReplyFor = std::function<std::optional<std::string>(int connection)>;
  TlsBreaker(int upstream_port, ReplyFor reply_for);
  ~TlsBreaker();
  TlsBreaker(const TlsBreaker&) = delete;
  TlsBreaker& operator=(const TlsBreaker&) = delete;

  int port() const;
  // How many connections got a text in place of a handshake.
  int broken() const;
  void Stop();

 private:
  void Serve(int connection, int number);

  int upstream_port_;
  ReplyFor reply_for_;
  mutable std::mutex mutex_;
  int broken_ = 0;
  std::unique_ptr<ConnectionListener> listener_;
};

}  // namespace orvo::testkit
