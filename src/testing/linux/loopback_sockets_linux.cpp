#include "testing/loopback_sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orvo::testkit {
namespace {

int Fd(const Socket& socket) {
  return static_cast<int>(socket.handle());
}

int AddressFamily(LoopbackFamily family) {
  return family == LoopbackFamily::kIPv4 ? AF_INET : AF_INET6;
}

// The loopback address of the family with port (0: any free port).
socklen_t LoopbackAddress(LoopbackFamily family, int port, sockaddr_storage& address) {
  address = {};
  if (family == LoopbackFamily::kIPv4) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(static_cast<uint16_t>(port));
    return sizeof v4;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  v6.sin6_port = htons(static_cast<uint16_t>(port));
  return sizeof v6;
}

// Binds the socket to a free port of the family's loopback address, listening when backlog is
// not negative; the port, or 0 on failure.
int BindLoopback(const Socket& socket, LoopbackFamily family, int backlog) {
  sockaddr_storage address;
  socklen_t length = LoopbackAddress(family, 0, address);
  auto* raw = reinterpret_cast<sockaddr*>(&address);
  const int fd = Fd(socket);
  if (fd < 0 || bind(fd, raw, length) != 0 || (backlog >= 0 && listen(fd, backlog) != 0) ||
      getsockname(fd, raw, &length) != 0) {
    return 0;
  }
  return ntohs(family == LoopbackFamily::kIPv4
                   ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                   : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

Socket NewSocket(LoopbackFamily family, int flags = 0) {
  return Socket(::socket(AddressFamily(family), SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
}

}  // namespace

Socket::~Socket() {
  if (valid()) close(static_cast<int>(handle_));
}

std::string Socket::ReadUntilClosed(std::chrono::milliseconds wait) const {
  std::string received;
  char buffer[256];
  for (;;) {
    pollfd pfd{static_cast<int>(handle_), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(wait.count())) != 1) return received + "<still open>";
    const ssize_t count = read(static_cast<int>(handle_), buffer, sizeof buffer);
    if (count <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(count));
  }
}

LoopbackListener::LoopbackListener(LoopbackFamily family, int backlog)
    : socket_(NewSocket(family)), family_(family) {
  port_ = BindLoopback(socket_, family, backlog);
}

Socket LoopbackListener::Accept(std::chrono::milliseconds wait) const {
  pollfd pfd{Fd(socket_), POLLIN, 0};
  if (poll(&pfd, 1, static_cast<int>(wait.count())) != 1) return Socket();
  return Socket(accept4(Fd(socket_), nullptr, nullptr, SOCK_CLOEXEC));
}

Socket LoopbackListener::StartConnection() const {
  Socket connection = NewSocket(family_, SOCK_NONBLOCK);
  sockaddr_storage address;
  const socklen_t length = LoopbackAddress(family_, port_, address);
  connect(Fd(connection), reinterpret_cast<const sockaddr*>(&address), length);
  return connection;
}

ClosedPort::ClosedPort(LoopbackFamily family) : socket_(NewSocket(family)) {
  port_ = BindLoopback(socket_, family, -1);
}

FullListener::FullListener() : listener_(LoopbackFamily::kIPv4, 0) {
  for (int attempt = 0; attempt < 8 && listener_.ok(); ++attempt) {
    Socket filler = listener_.StartConnection();
    pollfd pfd{Fd(filler), POLLOUT, 0};
    const bool connected = poll(&pfd, 1, 200) == 1;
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
  return "connection refused";
}

std::string RefusedConnectionReason() {
  return "connect: " + RefusedConnectionText();
}

}  // namespace orvo::testkit
