#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/tcp_dial.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

class NetworkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(InitHttp().ok()); }
};
const auto* const kNetworkEnvironment =
    ::testing::AddGlobalTestEnvironment(new NetworkEnvironment);  // NOLINT: owned by gtest

class Socket {
 public:
  explicit Socket(int fd = -1) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(Socket&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Socket& operator=(Socket&&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Fills a loopback socket address of the family (127.0.0.1 or ::1) with port 0.
socklen_t LoopbackAddress(int family, sockaddr_storage& address) {
  address = {};
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sizeof v4;
  }
  auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
  v6.sin6_family = AF_INET6;
  v6.sin6_addr = in6addr_loopback;
  return sizeof v6;
}

int PortOf(const sockaddr_storage& address) {
  return ntohs(address.ss_family == AF_INET
                   ? reinterpret_cast<const sockaddr_in&>(address).sin_port
                   : reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
}

// A TCP listener on a loopback address at a free port; never accepts on its own.
class Listener {
 public:
  // family AF_INET listens on 127.0.0.1, AF_INET6 on ::1.
  Listener(int family, int backlog) : socket_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(family, address);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (socket_.fd() < 0 || bind(socket_.fd(), raw, length) != 0 ||
        listen(socket_.fd(), backlog) != 0 || getsockname(socket_.fd(), raw, &length) != 0) {
      return;
    }
    address_ = address;
    port_ = PortOf(address);
  }

  bool ok() const { return port_ != 0; }
  int port() const { return port_; }
  const sockaddr_storage& address() const { return address_; }

  // Waits up to `wait` for a connection and takes it; -1 when none came.
  Socket Accept(milliseconds wait) const {
    pollfd pfd{socket_.fd(), POLLIN, 0};
    if (poll(&pfd, 1, static_cast<int>(wait.count())) != 1) return Socket();
    return Socket(accept4(socket_.fd(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  Socket socket_;
  sockaddr_storage address_{};
  int port_ = 0;
};

// A port on a loopback address that nothing listens on: bound but never listened to, so no
// other test can take it while this object lives and connections to it are refused.
class ClosedPort {
 public:
  explicit ClosedPort(int family) : socket_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage address;
    socklen_t length = LoopbackAddress(family, address);
    auto* raw = reinterpret_cast<sockaddr*>(&address);
    if (socket_.fd() >= 0 && bind(socket_.fd(), raw, length) == 0 &&
        getsockname(socket_.fd(), raw, &length) == 0) {
      port_ = PortOf(address);
    }
  }
  int port() const { return port_; }

 private:
  Socket socket_;
  int port_ = 0;
};

// A loopback listener whose accept queue is full, so the kernel drops further connection
// requests and a connect to it neither succeeds nor fails until its time is up.
class FullListener {
 public:
  FullListener() : listener_(AF_INET, 0) {
    for (int attempt = 0; attempt < 8 && listener_.ok(); ++attempt) {
      Socket filler(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      const auto& address = listener_.address();
      connect(filler.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof(sockaddr_in));
      pollfd pfd{filler.fd(), POLLOUT, 0};
      const bool connected = poll(&pfd, 1, 200) == 1;
      fillers_.push_back(std::move(filler));
      if (!connected) {
        full_ = true;
        return;
      }
    }
  }
  bool ok() const { return full_; }
  int port() const { return listener_.port(); }

 private:
  Listener listener_;
  std::vector<Socket> fillers_;
  bool full_ = false;
};

DialOptions Limit(milliseconds timeout) {
  DialOptions options;
  options.timeout = timeout;
  return options;
}

std::string Loopback(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

bool HasIPv6Loopback() {
  Listener probe(AF_INET6, 1);
  return probe.ok();
}

// Reads what the peer sent before closing; the dial must send nothing.
std::string DrainUntilClosed(const Socket& peer) {
  std::string received;
  char buffer[256];
  for (;;) {
    pollfd pfd{peer.fd(), POLLIN, 0};
    if (poll(&pfd, 1, 5000) != 1) return received + "<still open>";
    const ssize_t count = read(peer.fd(), buffer, sizeof buffer);
    if (count <= 0) return received;
    received.append(buffer, static_cast<std::size_t>(count));
  }
}

TEST(DialTcp, ConnectsToAListenerAndClosesWithoutSendingAnything) {
  StopSource stop;
  Listener listener(AF_INET, 8);
  ASSERT_TRUE(listener.ok());
  const Result<void> dialed =
      DialTcp(Loopback(listener.port()), Limit(milliseconds(5000)), stop.Token());
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;
  const Socket peer = listener.Accept(milliseconds(1000));
  ASSERT_GE(peer.fd(), 0) << "the listener never saw the connection";
  EXPECT_EQ(DrainUntilClosed(peer), "");
}

TEST(DialTcp, LooksUpANameAndConnectsOverEitherFamily) {
  StopSource stop;
  Listener listener(AF_INET, 8);
  ASSERT_TRUE(listener.ok());
  // "localhost" may give ::1 first, where nothing listens on this port; 127.0.0.1 must win.
  const Result<void> dialed = DialTcp("localhost:" + std::to_string(listener.port()),
                                      Limit(milliseconds(5000)), stop.Token());
  EXPECT_TRUE(dialed.ok()) << dialed.error().message;
}

TEST(DialTcp, ConnectsToABracketedIPv6Literal) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address in this environment";
  StopSource stop;
  Listener listener(AF_INET6, 8);
  const Result<void> dialed =
      DialTcp("[::1]:" + std::to_string(listener.port()), Limit(milliseconds(5000)), stop.Token());
  EXPECT_TRUE(dialed.ok()) << dialed.error().message;
}

TEST(DialTcp, RefusedConnectionNamesTheAddressTried) {
  StopSource stop;
  ClosedPort closed(AF_INET);
  ASSERT_NE(closed.port(), 0);
  const std::string port = std::to_string(closed.port());
  const Result<void> dialed = DialTcp("127.0.0.1:" + port, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().message, "dial tcp 127.0.0.1:" + port + ": connect: connection refused");

  // An empty host dials the local system, and the error names the address as Go writes it.
  const Result<void> local = DialTcp(":" + port, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error().message, "dial tcp :" + port + ": connect: connection refused");

  if (!HasIPv6Loopback()) return;
  ClosedPort closed_v6(AF_INET6);
  const std::string port_v6 = std::to_string(closed_v6.port());
  const Result<void> dialed_v6 =
      DialTcp("[::1]:" + port_v6, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(dialed_v6.ok());
  EXPECT_EQ(dialed_v6.error().message,
            "dial tcp [::1]:" + port_v6 + ": connect: connection refused");
}

TEST(DialTcp, RefusedNameShowsTheResolvedAddressNotTheName) {
  StopSource stop;
  ClosedPort closed(AF_INET);
  const std::string port = std::to_string(closed.port());
  const Result<void> dialed = DialTcp("localhost:" + port, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(dialed.ok());
  // The first address tried is named: ::1 when the resolver gives it first.
  const std::string& error = dialed.error().message;
  EXPECT_TRUE(error == "dial tcp 127.0.0.1:" + port + ": connect: connection refused" ||
              error == "dial tcp [::1]:" + port + ": connect: connection refused")
      << error;
}

TEST(DialTcp, AddressesRefusedBeforeAnythingIsTried) {
  StopSource stop;
  const struct {
    const char* address;
    const char* error;
  } cases[] = {
      {"10.0.0.9", "dial tcp: address 10.0.0.9: missing port in address"},
      {"2001:db8::1", "dial tcp: address 2001:db8::1: too many colons in address"},
      {"[2001:db8::1", "dial tcp: address [2001:db8::1: missing ']' in address"},
      {"[2001:db8::1]", "dial tcp: address [2001:db8::1]: missing port in address"},
      {"a[b:443", "dial tcp: address a[b:443: unexpected '[' in address"},
      {"127.0.0.1:70000", "dial tcp: address 70000: invalid port"},
      {"127.0.0.1:-1", "dial tcp: address -1: invalid port"},
      {"127.0.0.1:https", "dial tcp: lookup tcp/https: unknown port"},
      // Go's resolver refuses these names without a query: not a domain name, or all digits.
      {"[name:5432]:443", "dial tcp: lookup name:5432: no such host"},
      {"a b:443", "dial tcp: lookup a b: no such host"},
      {"10.0.0:443", "dial tcp: lookup 10.0.0: no such host"},
      {"h\xc3\xa9st.example:443", "dial tcp: lookup h\xc3\xa9st.example: no such host"},
      {"-lead.example:443", "dial tcp: lookup -lead.example: no such host"},
      {"a..b:443", "dial tcp: lookup a..b: no such host"},
  };
  for (const auto& c : cases) {
    const auto started = SteadyClock::now();
    const Result<void> dialed = DialTcp(c.address, Limit(milliseconds(5000)), stop.Token());
    ASSERT_FALSE(dialed.ok()) << c.address;
    EXPECT_EQ(dialed.error().message, c.error) << c.address;
    EXPECT_LT(SteadyClock::now() - started, milliseconds(500)) << c.address;
  }
}

TEST(DialTcp, UnknownNameIsNoSuchHost) {
  StopSource stop;
  const Result<void> dialed =
      DialTcp("no-such-host.invalid:443", Limit(milliseconds(20000)), stop.Token());
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().message, "dial tcp: lookup no-such-host.invalid: no such host");
}

TEST(DialTcp, TimeLimitEndsAConnectionThatGetsNoAnswer) {
  StopSource stop;
  FullListener full;
  if (!full.ok()) GTEST_SKIP() << "the kernel kept accepting connections to a full listener";
  const auto started = SteadyClock::now();
  const Result<void> dialed =
      DialTcp(Loopback(full.port()), Limit(milliseconds(400)), stop.Token());
  const auto took = SteadyClock::now() - started;
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().message, "dial tcp " + Loopback(full.port()) + ": i/o timeout");
  EXPECT_GE(took, milliseconds(350));
  EXPECT_LT(took, milliseconds(2000));
}

TEST(DialTcp, StopEndsAConnectionAttemptAtOnce) {
  StopSource stop;
  FullListener full;
  if (!full.ok()) GTEST_SKIP() << "the kernel kept accepting connections to a full listener";
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(200));
    stop.Cancel();
  });
  const auto started = SteadyClock::now();
  const Result<void> dialed =
      DialTcp(Loopback(full.port()), Limit(milliseconds(30000)), stop.Token());
  const auto took = SteadyClock::now() - started;
  stopper.join();
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().message,
            "dial tcp " + Loopback(full.port()) + ": operation was canceled");
  EXPECT_LT(took, milliseconds(1500));
}

TEST(DialTcp, AlreadyStoppedTriesNothing) {
  StopSource stop;
  stop.Cancel();
  Listener listener(AF_INET, 8);
  ASSERT_TRUE(listener.ok());
  const Result<void> by_address =
      DialTcp(Loopback(listener.port()), Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(by_address.ok());
  EXPECT_EQ(by_address.error().message,
            "dial tcp " + Loopback(listener.port()) + ": operation was canceled");
  const Result<void> by_name = DialTcp("localhost:" + std::to_string(listener.port()),
                                       Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(by_name.ok());
  EXPECT_EQ(by_name.error().message, "dial tcp: lookup localhost: operation was canceled");
  EXPECT_LT(listener.Accept(milliseconds(100)).fd(), 0) << "a connection was made";
}

// A DNS-over-HTTPS endpoint that accepts the connection and never answers holds the lookup
// open, as a resolver that never replies would.
DialOptions SilentResolver(const Listener& endpoint, milliseconds timeout) {
  DialOptions options = Limit(timeout);
  options.dns_over_https_url =
      "https://127.0.0.1:" + std::to_string(endpoint.port()) + "/dns-query";
  return options;
}

TEST(DialTcp, TimeLimitEndsANameLookupThatGetsNoAnswer) {
  StopSource stop;
  Listener silent(AF_INET, 8);
  ASSERT_TRUE(silent.ok());
  const auto started = SteadyClock::now();
  const Result<void> dialed =
      DialTcp("example.test:443", SilentResolver(silent, milliseconds(400)), stop.Token());
  const auto took = SteadyClock::now() - started;
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().message, "dial tcp: lookup example.test: i/o timeout");
  EXPECT_GE(took, milliseconds(350));
  EXPECT_LT(took, milliseconds(2000));
}

TEST(DialTcp, StopEndsANameLookupAtOnce) {
  StopSource stop;
  Listener silent(AF_INET, 8);
  ASSERT_TRUE(silent.ok());
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(200));
    stop.Cancel();
  });
  const auto started = SteadyClock::now();
  const Result<void> dialed =
      DialTcp("example.test:443", SilentResolver(silent, milliseconds(30000)), stop.Token());
  const auto took = SteadyClock::now() - started;
  stopper.join();
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().message, "dial tcp: lookup example.test: operation was canceled");
  EXPECT_LT(took, milliseconds(1500));
}

}  // namespace
}  // namespace orvo::platform
