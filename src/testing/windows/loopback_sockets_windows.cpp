#include "testing/loopback_sockets.h"

// Winsock before <windows.h>, which would otherwise bring in the old Winsock 1 header.
#include <winsock2.h>
// Then the rest of Winsock.
#include <ws2tcpip.h>

#include "platform/windows/os_error_windows.h"
#include "testing/windows/winsock_session_windows.h"

namespace orvo::testkit {
namespace {

SOCKET Raw(const Socket& socket) {
  return static_cast<SOCKET>(socket.handle());
}

int AddressFamily(LoopbackFamily family) {
  return family == LoopbackFamily::kIPv4 ? AF_INET : AF_INET6;
}

// The loopback address of the family with port (0: any free port).
int LoopbackAddress(LoopbackFamily family, int port, sockaddr_storage& address) {
  address = {};
  if (family == LoopbackFamily::kIPv4) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(static_cast<u_short>(port));
    return sizeof v4;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(static_cast<u_short>(port));
  return sizeof v6;
}

// Binds the socket to a free port of the family's loopback address, listening when backlog is
// not negative; the port, or 0 on failure.
int BindLoopback(const Socket& socket, LoopbackFamily family, int backlog) {
  sockaddr_storage address;
  int length = LoopbackAddress(family, 0, address);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const SOCKET s = Raw(socket);
  if (!socket.valid() || bind(s, raw, length) != 0 || (backlog >= 0 && listen(s, backlog) != 0) ||
      getsockname(s, raw, &length) != 0) {
    return 0;
  }
  return ntohs(family == LoopbackFamily::kIPv4
                   ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                   : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

Socket NewSocket(LoopbackFamily family) {
  if (!StartWinsock()) return Socket();
  const SOCKET s = WSASocketW(AddressFamily(family), SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                              WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return s == INVALID_SOCKET ? Socket() : Socket(static_cast<SocketHandle>(s));
}

enum class Ready { kToRead, kToWrite };

// Waits up to `wait` for the socket to turn ready, or for its connection attempt to fail.
// select, not WSAPoll: WSAPoll on older Windows never reports a failed connection attempt.
bool WaitFor(const Socket& socket, Ready ready, std::chrono::milliseconds wait) {
  fd_set wanted;
  FD_ZERO(&wanted);
  FD_SET(Raw(socket), &wanted);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(Raw(socket), &failed);
  timeval limit{static_cast<long>(wait.count() / 1000),
                static_cast<long>(wait.count() % 1000) * 1000};
  return select(0, ready == Ready::kToRead ? &wanted : nullptr,
                ready == Ready::kToWrite ? &wanted : nullptr, &failed, &limit) > 0;
}

}  // namespace

Socket::~Socket() {
  if (valid()) closesocket(static_cast<SOCKET>(handle_));
}

std::string Socket::ReadUntilClosed(std::chrono::milliseconds wait) const {
  std::string received;
  char buffer[256];
  for (;;) {
    if (!WaitFor(*this, Ready::kToRead, wait)) return received + "<still open>";
    const int count = recv(Raw(*this), buffer, sizeof buffer, 0);
    if (count <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(count));
  }
}

LoopbackListener::LoopbackListener(LoopbackFamily family, int backlog)
    : socket_(NewSocket(family)), family_(family) {
  port_ = BindLoopback(socket_, family, backlog);
}

Socket LoopbackListener::Accept(std::chrono::milliseconds wait) const {
  if (!WaitFor(socket_, Ready::kToRead, wait)) return Socket();
  const SOCKET accepted = accept(Raw(socket_), nullptr, nullptr);
  return accepted == INVALID_SOCKET ? Socket() : Socket(static_cast<SocketHandle>(accepted));
}

Socket LoopbackListener::StartConnection() const {
  Socket connection = NewSocket(family_);
  u_long non_blocking = 1;
  ioctlsocket(Raw(connection), FIONBIO, &non_blocking);
  sockaddr_storage address;
  const int length = LoopbackAddress(family_, port_, address);
  connect(Raw(connection), reinterpret_cast<const sockaddr*>(&address), length);
  return connection;
}

ClosedPort::ClosedPort(LoopbackFamily family) : socket_(NewSocket(family)) {
  port_ = BindLoopback(socket_, family, -1);
}

FullListener::FullListener() : listener_(LoopbackFamily::kIPv4, 0) {
  for (int attempt = 0; attempt < 8 && listener_.ok(); ++attempt) {
    Socket filler = listener_.StartConnection();
    const bool connected = WaitFor(filler, Ready::kToWrite, std::chrono::milliseconds(200));
    fillers_.push_back(std::move(filler));
    if (!connected) {
      full_ = true;
      return;
    }
  }
}

bool HasIPv6Loopback() {
  return LoopbackListener(LoopbackFamily::kIPv6, 1).ok();
}

std::string RefusedConnectionText() {
  return platform::WindowsErrorText(WSAECONNREFUSED);
}

std::string RefusedConnectionReason() {
  return "connectex: " + RefusedConnectionText();
}

}  // namespace orvo::testkit
