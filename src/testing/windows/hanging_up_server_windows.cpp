#include "testing/hanging_up_server.h"

// Winsock before <windows.h>, which would otherwise bring in the old Winsock 1 header.
#include <winsock2.h>
// Then the rest of Winsock.
#include <ws2tcpip.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <utility>

#include "testing/windows/winsock_session_windows.h"

namespace orvo::testkit {
namespace {

SOCKET Raw(std::intptr_t socket) {
  return static_cast<SOCKET>(socket);
}

}  // namespace

HangingUpServer::HangingUpServer(Policy answers) : answers_(std::move(answers)) {
  if (!StartWinsock()) std::abort();  // a test without its server would prove nothing
  const SOCKET listener = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                     WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  listener_ = static_cast<SocketHandle>(listener);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (listener == INVALID_SOCKET ||
      bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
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
  for (const Connection& c : connections_) closesocket(Raw(c.socket));
  closesocket(Raw(listener_));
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
    std::vector<WSAPOLLFD> waiting{{Raw(listener_), POLLIN, 0}};
    for (const Connection& c : connections_) waiting.push_back({Raw(c.socket), POLLIN, 0});
    if (WSAPoll(waiting.data(), static_cast<ULONG>(waiting.size()), 20) <= 0) continue;
    if (waiting[0].revents & POLLIN) {
      const SOCKET accepted = accept(Raw(listener_), nullptr, nullptr);
      if (accepted != INVALID_SOCKET) {
        connections_.push_back({static_cast<SocketHandle>(accepted), accepted_++, 0, {}});
      }
    }
    for (std::size_t i = 1; i < waiting.size(); ++i) {
      if (waiting[i].revents == 0) continue;
      Connection& c = connections_[i - 1];
      char buffer[65536];
      const int n = recv(Raw(c.socket), buffer, sizeof buffer, 0);
      if (n > 0) c.data.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0 || !TakeRequests(c)) {
        closesocket(Raw(c.socket));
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
    if (send(Raw(c.socket), kAnswer.data(), static_cast<int>(kAnswer.size()), 0) !=
        static_cast<int>(kAnswer.size())) {
      return false;
    }
  }
}

}  // namespace orvo::testkit
