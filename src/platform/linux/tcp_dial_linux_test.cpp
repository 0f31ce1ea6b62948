// The TCP dial's name lookups held open by a DNS-over-HTTPS endpoint that never answers: its
// certificate is made with OpenSSL, which the Windows build does not have.
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/tcp_dial.h"
#include "testing/loopback_sockets.h"
#include "testing/self_signed_cert.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;
using Listener = testkit::LoopbackListener;
constexpr testkit::LoopbackFamily kIPv4 = testkit::LoopbackFamily::kIPv4;

DialOptions Limit(milliseconds timeout) {
  DialOptions options;
  options.timeout = timeout;
  return options;
}

// A DNS-over-HTTPS endpoint that accepts the connection and never answers holds the lookup
// open, as a resolver that never replies would. The endpoint is trusted through a certificate
// of the test's own: with the system's bundle, a machine without one fails the lookup at once.
DialOptions SilentResolver(const Listener& endpoint, milliseconds timeout) {
  DialOptions options = Limit(timeout);
  options.dns_over_https_url =
      "https://127.0.0.1:" + std::to_string(endpoint.port()) + "/dns-query";
  const auto certificate =
      testkit::MakeSelfSignedCertificate("IP:127.0.0.1", "127.0.0.1", std::chrono::hours(1));
  EXPECT_TRUE(certificate.ok());
  if (certificate.ok()) options.dns_over_https_ca_pem = certificate->certificate_pem;
  return options;
}

TEST(DialTcp, TimeLimitEndsANameLookupThatGetsNoAnswer) {
  StopSource stop;
  Listener silent(kIPv4, 8);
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
  Listener silent(kIPv4, 8);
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
