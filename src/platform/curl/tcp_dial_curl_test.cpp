#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/tcp_dial.h"
#include "testing/loopback_sockets.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

class NetworkEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(InitHttp().ok()); }
};
const auto* const kNetworkEnvironment =
    testing::AddGlobalTestEnvironment(new NetworkEnvironment);  // NOLINT: owned by gtest

using testkit::ClosedPort;
using testkit::FullListener;
using testkit::HasIPv6Loopback;
using testkit::LoopbackFamily;
using testkit::Socket;
using Listener = testkit::LoopbackListener;
constexpr LoopbackFamily kIPv4 = LoopbackFamily::kIPv4;
constexpr LoopbackFamily kIPv6 = LoopbackFamily::kIPv6;

DialOptions Limit(milliseconds timeout) {
  DialOptions options;
  options.timeout = timeout;
  return options;
}

std::string Loopback(int port) {
  return "127.0.0.1:" + std::to_string(port);
}

// What Go's dialer says of a refused connection to address.
std::string Refused(const std::string& address) {
  return "dial tcp " + address + ": " + testkit::RefusedConnectionReason();
}

TEST(DialTcp, ConnectsToAListenerAndClosesWithoutSendingAnything) {
  StopSource stop;
  Listener listener(kIPv4, 8);
  ASSERT_TRUE(listener.ok());
  const Result<void> dialed =
      DialTcp(Loopback(listener.port()), Limit(milliseconds(5000)), stop.Token());
  ASSERT_TRUE(dialed.ok()) << dialed.error().message;
  const Socket peer = listener.Accept(milliseconds(1000));
  ASSERT_TRUE(peer.valid()) << "the listener never saw the connection";
  // The dial must send nothing.
  EXPECT_EQ(peer.ReadUntilClosed(milliseconds(5000)), "");
}

TEST(DialTcp, LooksUpANameAndConnectsOverEitherFamily) {
  StopSource stop;
  Listener listener(kIPv4, 8);
  ASSERT_TRUE(listener.ok());
  // "localhost" may give ::1 first, where nothing listens on this port; 127.0.0.1 must win.
  const Result<void> dialed = DialTcp("localhost:" + std::to_string(listener.port()),
                                      Limit(milliseconds(5000)), stop.Token());
  EXPECT_TRUE(dialed.ok()) << dialed.error().message;
}

TEST(DialTcp, ConnectsToABracketedIPv6Literal) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address in this environment";
  StopSource stop;
  Listener listener(kIPv6, 8);
  const Result<void> dialed =
      DialTcp("[::1]:" + std::to_string(listener.port()), Limit(milliseconds(5000)), stop.Token());
  EXPECT_TRUE(dialed.ok()) << dialed.error().message;
}

TEST(DialTcp, RefusedConnectionNamesTheAddressTried) {
  StopSource stop;
  ClosedPort closed(kIPv4);
  ASSERT_NE(closed.port(), 0);
  const std::string port = std::to_string(closed.port());
  const Result<void> dialed = DialTcp("127.0.0.1:" + port, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(dialed.ok());
  EXPECT_EQ(dialed.error().message, Refused("127.0.0.1:" + port));

  // An empty host dials the local system, and the error names the address as Go writes it.
  const Result<void> local = DialTcp(":" + port, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(local.ok());
  EXPECT_EQ(local.error().message, Refused(":" + port));

  if (!HasIPv6Loopback()) return;
  ClosedPort closed_v6(kIPv6);
  const std::string port_v6 = std::to_string(closed_v6.port());
  const Result<void> dialed_v6 =
      DialTcp("[::1]:" + port_v6, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(dialed_v6.ok());
  EXPECT_EQ(dialed_v6.error().message, Refused("[::1]:" + port_v6));
}

TEST(DialTcp, RefusedNameShowsTheResolvedAddressNotTheName) {
  StopSource stop;
  ClosedPort closed(kIPv4);
  const std::string port = std::to_string(closed.port());
  const Result<void> dialed = DialTcp("localhost:" + port, Limit(milliseconds(5000)), stop.Token());
  ASSERT_FALSE(dialed.ok());
  // The first address tried is named: ::1 when the resolver gives it first.
  const std::string& error = dialed.error().message;
  EXPECT_TRUE(error == Refused("127.0.0.1:" + port) || error == Refused("[::1]:" + port)) << error;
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
  Listener listener(kIPv4, 8);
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
  EXPECT_FALSE(listener.Accepted(milliseconds(100))) << "a connection was made";
}

}  // namespace
}  // namespace orvo::platform
