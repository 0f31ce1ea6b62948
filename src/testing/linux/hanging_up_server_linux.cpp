#include "testing/hanging_up_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

namespace orvo::testkit {

namespace {

int Fd(std::intptr_t socket) {
  return static_cast<int>(socket);
}

}  // namespace

HangingUpServer::HangingUpServer(Policy answers) : answers_(std::move(answers)) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  listener_ = listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
      listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::abort();  // a test without its server would prove nothing
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

HangingUpServer::~HangingUpServer() {
  done_ = true;
  thread_.join();
  for (const Connection& c : connections_) close(Fd(c.socket));
  close(Fd(listener_));
}

std::string HangingUpServer::Url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<HangingUpServer::Seen> HangingUpServer::Requests() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

int HangingUpServer::Copies(std::string_view body) const {
  const std::vector<Seen> seen = Requests();
  return static_cast<int>(
      std::count_if(seen.begin(), seen.end(), [body](const Seen& s) { return s.body == body; }));
}

void HangingUpServer::Serve() {
  while (!done_) {
    std::vector<pollfd> waiting{{Fd(listener_), POLLIN, 0}};
    for (const Connection& c : connections_) waiting.push_back({Fd(c.socket), POLLIN, 0});
    if (poll(waiting.data(), waiting.size(), 20) <= 0) continue;
    if (waiting[0].revents & POLLIN) {
      const int fd = accept4(Fd(listener_), nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections_.push_back({fd, accepted_++, 0, {}});
    }
    for (std::size_t i = 1; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Connection& c = connections_[i - 1];
      char buffer[65536];
      const ssize_t n = read(Fd(c.socket), buffer, sizeof buffer);
      if (n > 0) c.data.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0 || !TakeRequests(c)) {
        close(Fd(c.socket));
        c.socket = -1;
      }
    }
    std::erase_if(connections_, [](const Connection& c) { return c.socket == -1; });
  }
}

bool HangingUpServer::TakeRequests(Connection& c) {
  for (;;) {
    const std::size_t end = c.data.find("\r\n\r\n");
    if (end == std::string::npos) return true;
    std::string head = c.data.substr(0, end);
    for (char& ch : head) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::size_t at = head.find("\r\ncontent-length:");
    const std::size_t length = at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
    if (c.data.size() < end + 4 + length) return true;
    const std::size_t method_end = c.data.find(' ');
    const std::size_t target_end = c.data.find(' ', method_end + 1);
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({c.index, c.data.substr(0, method_end),
                       c.data.substr(method_end + 1, target_end - method_end - 1),
                       c.data.substr(end + 4, length)});
    }
    c.data.erase(0, end + 4 + length);
    if (!answers_(c.index, c.requests++)) return false;
    static constexpr std::string_view kAnswer =
        "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Type: application/json\r\n\r\n{}";
    if (send(Fd(c.socket), kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(kAnswer.size())) {
      return false;
    }
  }
}

}  // namespace orvo::testkit
