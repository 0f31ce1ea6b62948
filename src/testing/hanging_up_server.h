// A kept-alive HTTP server on 127.0.0.1 that decides, request by request, whether to answer
// or to hang up after reading the whole request, for tests of what a client sends again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvo::testkit {

class HangingUpServer {
 public:
  // connection: 0, 1, ... in the order accepted; request: 0, 1, ... on that connection.
  // true: answer 200 with the body {} and keep the connection; false: close it unanswered.
  using Policy = std::function<bool(int connection, int request)>;
  struct Seen {
    int connection;
    std::string method;
    std::string target;
    std::string body;
  };

  explicit HangingUpServer(Policy answers);
  ~HangingUpServer();
  HangingUpServer(const HangingUpServer&) = delete;
  HangingUpServer& operator=(const HangingUpServer&) = delete;

  // "http://127.0.0.1:PORT" followed by path.
  std::string Url(std::string_view path) const;
  // Every whole request read so far, in order.
  std::vector<Seen> Requests() const;
  // How many times the server read a request with this body.
  int Copies(std::string_view body) const;

 private:
  // A socket descriptor on Linux, a SOCKET on Windows; -1 stands for none on both.
  using SocketHandle = std::intptr_t;
  struct Connection {
    SocketHandle socket;
    int index;
    int requests = 0;
    std::string data;
  };

  void Serve();
  bool TakeRequests(Connection& connection);

  const Policy answers_;
  SocketHandle listener_ = -1;
  int port_ = 0;
  int accepted_ = 0;
  std::atomic<bool> done_{false};
  std::thread thread_;
  std::vector<Connection> connections_;  // the serving thread's own
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Every connection answers its first request and hangs up after reading its second: the
// second request of each connection arrives on a connection kept alive from the first.
inline bool AnswerFirstOnly(int /*connection*/, int request) {
  return request == 0;
}

}  // namespace orvo::testkit
