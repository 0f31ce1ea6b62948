// TCP dial: one outgoing connection attempt, bounded by a time limit and the stop token.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/stop.h"

namespace orvo::platform {

struct DialOptions {
  // Bounds the name lookup and the connection together; below 1 ms counts as 1 ms.
  std::chrono::milliseconds timeout{10000};
  // Empty: names are looked up through the system's resolver. Otherwise the URL of a
  // DNS-over-HTTPS endpoint that looks them up instead; tests point it at a loopback listener
  // that never answers, to hold a lookup open.
  std::string dns_over_https_url;
  // With dns_over_https_url: the only certificates (PEM) trusted for that endpoint, so a test
  // depends on no trust store of the machine. Empty: the system's trust store.
  std::string dns_over_https_ca_pem;
};

// Connects over TCP to `address`, written as Go's net.JoinHostPort writes it ("10.0.0.9:443",
// "[2001:db8::1]:443", "[fe80::1%eth0]:443", "example.com:443") with a decimal port, and closes
// the connection at once without sending anything. A host name is looked up first and may give
// addresses of either family. A stop ends the lookup or the connection attempt at once.
//
// Errors read as Go's net.Dial errors, naming the address that was tried:
//   "dial tcp 10.0.0.9:443: connect: connection refused"
//   "dial tcp [2001:db8::1]:443: connect: network is unreachable"
//   "dial tcp 10.0.0.9:443: i/o timeout"                (the limit passed while connecting)
//   "dial tcp: lookup no-such-host.invalid: no such host"
//   "dial tcp: lookup example.com: i/o timeout"         (the limit passed while looking up)
//   "dial tcp 10.0.0.9:443: operation was canceled"     (a stop; "dial tcp: lookup ...: " before
//                                                        an address was known)
//   "dial tcp: address 70000: invalid port", "dial tcp: address x: missing port in address"
//                                                       (refused before anything is tried)
// A host that is neither an IP address nor a valid domain name (labels of letters, digits, "_"
// and "-" of at most 63 characters, 253 in all, not all digits; as Go's resolver judges it) is
// not looked up: "dial tcp: lookup name:5432: no such host".
//
// Call after InitHttp (platform/http_transport.h), which prepares the network library for the
// process. Runs on the caller's thread; a lookup abandoned by a stop or the limit finishes on its
// own in the background without holding up the caller.
Result<void> DialTcp(std::string_view address, const DialOptions& options, const StopToken& stop);

}  // namespace orvo::platform
