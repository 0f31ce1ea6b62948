// Raw TCP endpoints on the loopback addresses for tests of dialling and probing: listeners that
// never accept on their own, ports that refuse, and listeners that never answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::testkit {

enum class LoopbackFamily { kIPv4, kIPv6 };  // 127.0.0.1 or ::1

// A socket descriptor on Linux, a SOCKET on Windows; -1 stands for none on both.
using SocketHandle = std::intptr_t;
constexpr SocketHandle kNoSocket = -1;

// Owns a socket.
class Socket {
 public:
  explicit Socket(SocketHandle handle = kNoSocket) : handle_(handle) {}
  ~Socket();
  Socket(Socket&& other) noexcept : handle_(other.handle_) { other.handle_ = kNoSocket; }
  Socket& operator=(Socket&&) = delete;
  bool valid() const { return handle_ != kNoSocket; }
  SocketHandle handle() const { return handle_; }

  // Everything the peer sends until it closes the connection, with "<still open>" appended
  // when nothing more came for `wait` and the connection was still open.
  std::string ReadUntilClosed(std::chrono::milliseconds wait) const;

 private:
  SocketHandle handle_;
};

// A TCP listener at a free port of a loopback address; connections wait in its queue until a
// test takes them.
class LoopbackListener {
 public:
  LoopbackListener(LoopbackFamily family, int backlog);

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }

  // Waits up to `wait` for a connection and takes it; the socket is empty when none came.
  Socket Accept(std::chrono::milliseconds wait) const;
  bool Accepted(std::chrono::milliseconds wait) const { return Accept(wait).valid(); }
  // Starts a connection to this listener without waiting; the socket is non-blocking.
  Socket StartConnection() const;

 private:
  Socket socket_;
  LoopbackFamily family_;
  int port_ = 0;
};

// A loopback port that nothing listens on: bound but never listened to, so no other test can
// take it while this object lives, and connections to it are refused.
class ClosedPort {
 public:
  explicit ClosedPort(LoopbackFamily family);
  int port() const { return port_; }

 private:
  Socket socket_;
  int port_ = 0;
};

// A listener on 127.0.0.1 whose accept queue is full: the kernel drops further connection
// requests, so a connection attempt neither succeeds nor fails until its time is up.
// ok() is false where the kernel kept accepting; tests skip then.
class FullListener {
 public:
  FullListener();
  bool ok() const { return full_; }
  int port() const { return listener_.port(); }

 private:
  LoopbackListener listener_;
  std::vector<Socket> fillers_;
  bool full_ = false;
};

bool HasIPv6Loopback();

// The system's words for a refused connection: "connection refused" on Linux, the system's
// message for WSAECONNREFUSED on Windows (Wine's differs from Windows' own).
std::string RefusedConnectionText();
// What Go's dialer on this OS writes after the address when a connection is refused:
// "connect: connection refused" on Linux, "connectex: " and the system's message on Windows.
std::string RefusedConnectionReason();

}  // namespace orvo::testkit
