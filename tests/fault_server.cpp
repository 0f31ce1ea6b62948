#include "fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "platform/linux/descriptor_linux.h"

namespace orvo::testkit {

using platform::Descriptor;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A listening socket on 127.0.0.1 with one thread per accepted connection. Every wait of the
// connection threads goes through WaitReadable, so Stop() ends them all at once.
class ConnectionListener {
 public:
  using Serve = std::function<void(int connection, int number)>;
  enum class Wait { kReady, kTimedOut, kStopped };

  explicit ConnectionListener(Serve serve);
  ~ConnectionListener() { Stop(); }
  ConnectionListener(const ConnectionListener&) = delete;
  ConnectionListener& operator=(const ConnectionListener&) = delete;

  int port() const { return port_; }
  // Readable once Stop() was called; for waits of the connection threads' own.
  int stopping() const { return stopping_.get(); }
  void Stop();

  // Waits until fd has bytes to read or its peer hung up.
  Wait WaitReadable(int fd, milliseconds timeout) const;
  // False when the peer is gone.
  static bool SendAll(int fd, std::string_view data);

 private:
  void AcceptLoop();

  Serve serve_;
  Descriptor listening_;
  Descriptor stopping_;
  int port_ = 0;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

namespace {

[[noreturn]] void Die(const char* what) {
  std::fprintf(stderr, "fault server: %s: %s\n", what, std::strerror(errno));
  std::abort();
}

sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

std::string_view ReasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 302:
      return "Found";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Unknown";
  }
}

std::string Trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return std::string(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// Method, target and headers of a request head (without its blank line).
bool ParseHead(std::string_view head, RecordedRequest& request) {
  const auto line_end = head.find("\r\n");
  const std::string_view request_line = head.substr(0, line_end);
  const auto first_blank = request_line.find(' ');
  const auto second_blank = request_line.find(' ', first_blank + 1);
  if (first_blank == std::string_view::npos || second_blank == std::string_view::npos) {
    return false;
  }
  request.method = std::string(request_line.substr(0, first_blank));
  request.target =
      std::string(request_line.substr(first_blank + 1, second_blank - first_blank - 1));
  request.path = request.target.substr(0, request.target.find('?'));
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    const auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
      request.headers.emplace_back(std::string(line.substr(0, colon)),
                                   Trim(line.substr(colon + 1)));
    }
    rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
  }
  return true;
}

int PeerPort(int fd) {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return 0;
  return ntohs(peer.sin_port);
}

}  // namespace

ConnectionListener::ConnectionListener(Serve serve)
    : serve_(std::move(serve)),
      listening_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)),
      stopping_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  if (!listening_.valid() || !stopping_.valid()) Die("socket");
  const int on = 1;
  setsockopt(listening_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address = Loopback(0);
  if (bind(listening_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    Die("bind");
  }
  if (listen(listening_.get(), 64) != 0) Die("listen");
  socklen_t length = sizeof address;
  if (getsockname(listening_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    Die("getsockname");
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void ConnectionListener::AcceptLoop() {
  for (int number = 0;; ++number) {
    if (WaitReadable(listening_.get(), milliseconds(-1)) != Wait::kReady) return;
    const int fd = accept4(listening_.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    const std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd, number] {
      const Descriptor connection(fd);
      serve_(connection.get(), number);
    });
  }
}

void ConnectionListener::Stop() {
  const std::uint64_t one = 1;
  if (write(stopping_.get(), &one, sizeof one) < 0) Die("eventfd write");
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    const std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& connection : connections) connection.join();
}

ConnectionListener::Wait ConnectionListener::WaitReadable(int fd, milliseconds timeout) const {
  pollfd fds[2] = {{fd, POLLIN | POLLRDHUP, 0}, {stopping_.get(), POLLIN, 0}};
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int wait_ms = -1;
    if (timeout.count() >= 0) {
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      wait_ms = static_cast<int>(std::max<std::int64_t>(left.count(), 0));
    }
    const int ready = poll(fds, 2, wait_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) Die("poll");
    if (fds[1].revents != 0) return Wait::kStopped;
    if (fds[0].revents != 0) return Wait::kReady;
    return Wait::kTimedOut;
  }
}

bool ConnectionListener::SendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t sent = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

FaultServer::FaultServer(FaultHandler handler)
    : handler_(std::move(handler)),
      listener_(std::make_unique<ConnectionListener>(
          [this](int connection, int) { Serve(connection); })) {}

FaultServer::~FaultServer() {
  Stop();
}

std::string FaultServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(listener_->port()) + std::string(path);
}

std::vector<ServedRequest> FaultServer::Served() const {
  const std::lock_guard lock(mutex_);
  return served_;
}

void FaultServer::Stop() {
  listener_->Stop();
}

void FaultServer::Serve(int connection) {
  using Wait = ConnectionListener::Wait;
  constexpr milliseconds kRequestPatience{10000};
  std::string received;
  char buffer[16384];
  auto read_more = [&] {
    if (listener_->WaitReadable(connection, kRequestPatience) != Wait::kReady) return false;
    const ssize_t n = recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received.append(buffer, static_cast<std::size_t>(n));
    return true;
  };

  std::size_t head_end;
  while ((head_end = received.find("\r\n\r\n")) == std::string::npos) {
    if (!read_more()) return;
  }
  RecordedRequest request;
  if (!ParseHead(std::string_view(received).substr(0, head_end), request)) return;
  const std::string length_text = request.Header("Content-Length");
  std::size_t length = 0;
  const auto parsed =
      std::from_chars(length_text.data(), length_text.data() + length_text.size(), length);
  if (!length_text.empty() &&
      (parsed.ec != std::errc() || parsed.ptr != length_text.data() + length_text.size())) {
    return;
  }
  while (received.size() < head_end + 4 + length) {
    if (!read_more()) return;
  }
  request.body = received.substr(head_end + 4, length);
  request.remote_port = PeerPort(connection);

  const auto arrived = Clock::now();
  std::size_t index;
  {
    const std::lock_guard lock(mutex_);
    index = served_.size();
    served_.push_back({.request = request});
  }
  const FaultAnswer answer = handler_(request);

  const std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                           std::string(ReasonPhrase(answer.status)) +
                           "\r\nContent-Type: application/json\r\nContent-Length: " +
                           std::to_string(answer.body.size()) + "\r\nConnection: close\r\n\r\n";
  bool delivered = true;
  switch (answer.mode) {
    case FaultAnswer::Mode::kWhole:
      delivered = ConnectionListener::SendAll(connection, head + answer.body);
      break;
    case FaultAnswer::Mode::kCloseAtOnce:
      break;
    case FaultAnswer::Mode::kCloseMidHeader:
      delivered = ConnectionListener::SendAll(connection, head.substr(0, head.size() / 2));
      break;
    case FaultAnswer::Mode::kCloseMidBody:
      delivered = ConnectionListener::SendAll(connection,
                                              head + answer.body.substr(0, answer.body.size() / 2));
      break;
    case FaultAnswer::Mode::kTrickle:
      delivered = ConnectionListener::SendAll(connection, head);
      for (std::size_t sent = 0; delivered && sent < answer.body.size();) {
        const Wait wait = listener_->WaitReadable(connection, milliseconds(1000));
        if (wait == Wait::kStopped) break;
        if (wait == Wait::kReady) {
          // The client sends nothing more; readable means it hung up.
          delivered = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT) > 0;
          continue;
        }
        delivered = ConnectionListener::SendAll(connection, answer.body.substr(sent++, 1));
      }
      break;
  }
  shutdown(connection, SHUT_WR);

  const std::lock_guard lock(mutex_);
  ServedRequest& served = served_[index];
  served.finished = true;
  served.client_hung_up = !delivered;
  served.lasted = std::chrono::duration_cast<milliseconds>(Clock::now() - arrived);
}

TlsBreaker::TlsBreaker(int upstream_port, ReplyFor reply_for)
    : upstream_port_(upstream_port),
      reply_for_(std::move(reply_for)),
      listener_(std::make_unique<ConnectionListener>(
          [this](int connection, int number) { Serve(connection, number); })) {}

TlsBreaker::~TlsBreaker() {
  Stop();
}

int TlsBreaker::port() const {
  return listener_->port();
}

int TlsBreaker::broken() const {
  const std::lock_guard lock(mutex_);
  return broken_;
}

void TlsBreaker::Stop() {
  listener_->Stop();
}

void TlsBreaker::Serve(int connection, int number) {
  using Wait = ConnectionListener::Wait;
  char buffer[16384];
  if (const std::optional<std::string> reply = reply_for_(number)) {
    // Read the client's hello first, so the reply answers it.
    if (listener_->WaitReadable(connection, milliseconds(10000)) != Wait::kReady) return;
    if (recv(connection, buffer, sizeof buffer, 0) <= 0) return;
    ConnectionListener::SendAll(connection, *reply);
    shutdown(connection, SHUT_WR);
    const std::lock_guard lock(mutex_);
    ++broken_;
    return;
  }

  const Descriptor upstream(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = Loopback(upstream_port_);
  if (!upstream.valid() ||
      connect(upstream.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return;
  }
  // Either side's bytes go to the other until one of them hangs up.
  for (;;) {
    pollfd fds[3] = {
        {connection, POLLIN, 0}, {upstream.get(), POLLIN, 0}, {listener_->stopping(), POLLIN, 0}};
    const int ready = poll(fds, 3, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || fds[2].revents != 0) return;
    for (int side = 0; side < 2; ++side) {
      if (fds[side].revents == 0) continue;
      const ssize_t n = recv(fds[side].fd, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      const int other = side == 0 ? upstream.get() : connection;
      if (!ConnectionListener::SendAll(other,
                                       std::string_view(buffer, static_cast<std::size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace orvo::testkit
