// The transport's tests that need what the Windows build lacks: a raw server on POSIX sockets,
// the process environment as curl reads it, and TLS servers (OpenSSL).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/curl/http_transport_test_support.h"
#include "platform/http_transport.h"
#include "platform/signal_watch.h"
#include "platform/stop.h"
#include "testing/loopback_server.h"
#include "testing/vectors.h"

namespace orvo::platform {
namespace {

using namespace http_test;  // NOLINT: the shared helpers read as this file's own
using orvo::testkit::LoopbackAnswer;
using orvo::testkit::LoopbackServer;
using std::chrono::milliseconds;

class BrokenPipeEnvironment : public testing::Environment {
 public:
  // The agent's entry does the same: a peer that hangs up must not end the process.
  void SetUp() override { IgnoreBrokenPipe(); }
};
// The pointer is there so that the registering call runs while namespace-scope variables are
// initialised, which is before RUN_ALL_TESTS starts and calls SetUp.
const auto* const kBrokenPipeEnvironment =
    testing::AddGlobalTestEnvironment(new BrokenPipeEnvironment);  // NOLINT: owned by gtest

// A server that writes a fixed answer, byte for byte, to every connection and keeps each
// request exactly as it came off the wire. For what the loopback fixture cannot do: a reason
// phrase of our choosing, and the raw request bytes.
class RawServer {
 public:
  // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname reads
  // it back into port_. Connections queue in the backlog from listen on, so a client may connect
  // before the thread first polls.
  explicit RawServer(std::string answer) : answer_(std::move(answer)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The checks run in order and stop at the first that fails. A constructor cannot use the
    // ASSERT macros, which return from the function, so a failure is recorded with ADD_FAILURE and
    // construction goes on.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "raw server cannot listen";
    }
    port_ = ntohs(address.sin_port);
    // Started last, once listener_ and port_ are set. Members declared after thread_ are ready
    // too, since they are all initialised before the constructor body runs.
    thread_ = std::thread([this] { Serve(); });
  }
  // The order matters: the flag lets Serve leave its loop, join waits for that, and only then is
  // the listener closed, so the thread never polls a descriptor that was closed or reused.
  ~RawServer() {
    done_ = true;
    thread_.join();
    close(listener_);
  }
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }
  // Returns a copy taken under the lock, because the serving thread may append while the test
  // reads.
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Handles one connection at a time on the server's own thread: read, record, answer, close.
  void Serve() {
    while (!done_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The 20 ms timeout bounds how long an idle server takes to notice done_; without it the
      // destructor's join could wait forever.
      if (poll(&waiting, 1, 20) <= 0) continue;
      const int connection = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) continue;
      std::string request = ReadRequest(connection);
      {
        // Recorded before the answer is sent, so a test that has its response will find the
        // request in Requests() without waiting.
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
      }
      // send may take only part of the answer, so the loop goes on from where it stopped.
      // MSG_NOSIGNAL turns a client that hung up into an error return, which ends the loop.
      for (std::size_t sent = 0; sent < answer_.size();) {
        const ssize_t n =
            send(connection, answer_.data() + sent, answer_.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      close(connection);
    }
  }

  // Takes the head by value because it lowercases its own copy; header names match in any case.
  // The leading line break in the search keeps a name such as X-Content-Length from matching. The
  // search text is 17 characters long, and stoul skips the blank after it and stops at the line
  // end, so "Content-Length: 99" gives 99. Without the header the length is 0.
  static std::size_t ContentLength(std::string head) {
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = head.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  }

  // Reads until the head and the announced body are in. A peer that closes, a read error or 2
  // seconds without data ends it early with what has arrived, so a short request shows up as a
  // failed comparison and not as a hung test.
  static std::string ReadRequest(int connection) {
    std::string data;
    std::size_t whole = std::string::npos;
    char buffer[65536];
    for (;;) {
      if (whole == std::string::npos) {
        const std::size_t end = data.find("\r\n\r\n");
        // The total is the head, the 4 bytes of the blank line and the body. For "GET / HTTP/1.1"
        // alone, end is 14 and whole is 18. It is worked out once; npos means the head is still
        // incomplete.
        if (end != std::string::npos) whole = end + 4 + ContentLength(data.substr(0, end));
      }
      if (whole != std::string::npos && data.size() >= whole) return data;
      pollfd readable{connection, POLLIN, 0};
      if (poll(&readable, 1, 2000) <= 0) return data;
      const ssize_t n = read(connection, buffer, sizeof buffer);
      if (n <= 0) return data;
      data.append(buffer, static_cast<std::size_t>(n));
    }
  }

  const std::string answer_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it while the serving thread reads it without the mutex.
  std::atomic<bool> done_{false};
  std::thread thread_;
  // Guards requests_; mutable so that the const Requests() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
};

constexpr char kOkAnswer[] = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";

TEST(HttpTransportWire, GetGoesOutByteForByteWithHeaderNamesAsWritten) {
  RawServer server(kOkAnswer);
  HttpTransport transport(TestOptions());
  HttpRequest request{"GET",
                      server.Url("/api/monitoring/agent/config"),
                      {{"X-ORVO-Agent-Token", "tok en"},
                       {"X-ORVO-Payload-Enc", "v1"},
                       {"x-lower-case", " padded\t"},
                       {"X-Empty", ""},
                       // The URL decides these; a caller's value must not reach the wire.
                       {"Host", "elsewhere.test"},
                       {"Content-Length", "99"}},
                      std::nullopt};
  // Comparing the whole request also catches any header curl might add, such as User-Agent, and
  // any change in order. Blanks around a value are trimmed while the one inside "tok en" stays.
  // The empty header must still go out, although curl takes a plain "Name:" in its header list as
  // a request to drop that header.
  const HttpResponse response = ExpectResponse(Send(transport, request));
  EXPECT_EQ(response.body, "ok");
  const std::string host = "127.0.0.1:" + std::to_string(server.port());
  // Fatal on a mismatch, since indexing an empty list below would be undefined.
  ASSERT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(server.Requests()[0],
            "GET /api/monitoring/agent/config HTTP/1.1\r\n"
            "Host: " +
                host +
                "\r\n"
                "Accept: */*\r\n"
                "Accept-Encoding: gzip\r\n"
                "X-ORVO-Agent-Token: tok en\r\n"
                "X-ORVO-Payload-Enc: v1\r\n"
                "x-lower-case: padded\r\n"
                "X-Empty:\r\n"
                "\r\n");
}

// curl adds "Expect: 100-continue" to bodies over 1 MiB and a form content type to any body
// without one; neither may go out.
TEST(HttpTransportWire, PostStatesItsLengthWithoutExpectOrFormContentType) {
  // One byte over 1 MiB, which is the 1048577 expected in Content-Length below.
  const std::string body(1024 * 1024 + 1, 'b');
  struct Case {
    std::vector<HttpHeader> headers;
    std::string expected_head;
  };
  // The second case gives no content type, so its expected head has none either.
  const std::vector<Case> cases = {
      {{{"Content-Type", "application/json"}, {"X-ORVO-Agent-Token", "t"}},
       "Content-Type: application/json\r\nX-ORVO-Agent-Token: t\r\n"},
      {{{"X-ORVO-Agent-Token", "t"}}, "X-ORVO-Agent-Token: t\r\n"},
  };
  for (const Case& c : cases) {
    RawServer server(kOkAnswer);
    HttpTransport transport(TestOptions());
    ExpectResponse(
        Send(transport, {"POST", server.Url("/api/monitoring/agent/push"), c.headers, body}));
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              "POST /api/monitoring/agent/push HTTP/1.1\r\n"
              "Host: 127.0.0.1:" +
                  std::to_string(server.port()) +
                  "\r\n"
                  "Accept: */*\r\n"
                  "Accept-Encoding: gzip\r\n" +
                  c.expected_head +
                  "Content-Length: 1048577\r\n"
                  "\r\n" +
                  body);
  }
}

TEST(HttpTransportWire, StatusIsTheTextAfterTheFirstBlankOfTheStatusLine) {
  // Blanks before the code are dropped, but those after it are kept: "599 " keeps its trailing
  // blank and "204  Spaced" both inner ones. A line without a reason phrase gives the bare code.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"HTTP/1.1 500 Internal Server Error", "500 Internal Server Error"},
      {"HTTP/1.1 500 Something Odd", "500 Something Odd"},
      {"HTTP/1.1 500", "500"},
      {"HTTP/1.1 599 ", "599 "},
      {"HTTP/1.1  204  Spaced", "204  Spaced"},
  };
  for (const auto& [line, status] : cases) {
    RawServer server(line + "\r\nContent-Length: 4\r\nConnection: close\r\n\r\noops");
    HttpTransport transport(TestOptions());
    // A 500 must come back as a response and not as an error.
    const HttpResponse response = ExpectResponse(Send(transport, {"GET", server.Url("/"), {}, {}}));
    EXPECT_EQ(response.status, status) << line;
    // stoi reads the leading digits and stops at the blank, so "204  Spaced" gives 204.
    EXPECT_EQ(response.status_code, std::stoi(status)) << line;
  }
}

// The request line and Host header Go's client writes for each URL it accepts; the error it
// gives, before sending anything, for each it refuses.
TEST(HttpTransportRequests, WriteTheRequestTargetAndHostAsGoDoes) {
  const nlohmann::json vectors = orvo::testkit::LoadVectors("url_request.json");
  RawServer server(kOkAnswer);
  HttpOptions options = TestOptions();
  // Sends each connection to the raw server whatever host the URL names, so request lines and Host
  // headers can be checked for hosts that do not exist.
  options.connect_to = "127.0.0.1:" + std::to_string(server.port());
  int sent = 0;
  for (const nlohmann::json& c : vectors["cases"]) {
    const std::string url = orvo::testkit::FromHex(c["url_hex"]);
    const std::string method = orvo::testkit::FromHex(c["method_hex"]);
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + ": " + method + " " + url);
    HttpTransport transport(options);
    // The server is shared by all cases and its list only grows, so each case is judged against
    // the count taken just before it.
    const std::size_t before = server.Requests().size();
    const auto outcome = Send(transport, Request(method, url));
    if (!c["ok"].get<bool>()) {
      EXPECT_EQ(ExpectError(outcome).message, c["error"].get<std::string>());
      EXPECT_EQ(server.Requests().size(), before);
      continue;
    }
    const nlohmann::json& client = c["client"];
    // The URL itself is accepted here, but the client refuses the request before connecting; the
    // expected text then comes from the client's record.
    if (client["outcome"] == "refused_before_dial") {
      EXPECT_EQ(ExpectError(outcome).message, client["error"].get<std::string>());
      EXPECT_EQ(server.Requests().size(), before);
      continue;
    }
    // TLS is not spoken by the raw server, and CONNECT asks a proxy for a tunnel.
    if (client["dial"]["tls"].get<bool>() || method == "CONNECT") continue;
    // A port beyond 65535, or a host that is not one, fails in the dialer on both sides.
    const std::string host_header = client.contains("host_header_hex")
                                        ? orvo::testkit::FromHex(client["host_header_hex"])
                                        : client["host_header"].get<std::string>();
    if (c["request"]["port"] == "65536" || host_header == "example.com:80:80" ||
        host_header == "2001:db8::1" || host_header == ":80") {
      continue;
    }
    ExpectResponse(outcome);
    const std::vector<std::string> seen = server.Requests();
    // Exactly one new request means no retry or redirect, and that back() belongs to this case.
    ASSERT_EQ(seen.size(), before + 1);
    const std::string& head = seen.back();
    const std::string line = client.contains("request_line_hex")
                                 ? orvo::testkit::FromHex(client["request_line_hex"])
                                 : client["request_line"].get<std::string>();
    EXPECT_EQ(head.substr(0, head.find("\r\n")), line);
    // The line breaks on both sides make this a match of the full line: "example.com:80" would not
    // pass for "example.com".
    EXPECT_NE(head.find("\r\nHost: " + host_header + "\r\n"), std::string::npos) << head;
    ++sent;
  }
  // Many cases leave the loop early, so this floor keeps the test from passing when hardly any
  // request was compared on the wire.
  EXPECT_GT(sent, 40);
}

// Sets an environment variable for its lifetime and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    // Copied into a string before setenv, which may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name)) previous_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    // An empty optional means the variable was not set, which differs from set but empty; the
    // latter is put back as empty.
    if (previous_) {
      setenv(name_, previous_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object; the string literals used here
  // do.
  const char* name_;
  std::optional<std::string> previous_;
};

// The variables are set with setenv, as curl on Linux reads them through the C library.
TEST(HttpTransportEnvironment, ProxyEnvironmentIsIgnored) {
  LoopbackServer server;
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(ClosedPort());
  // curl reads this variable in lower case only. Both are set before the transport is built, so
  // they are visible at set-up as well as on sending; a request that obeyed them would never reach
  // the server's "direct" answer.
  const ScopedEnv http_proxy("http_proxy", nowhere);
  const ScopedEnv all_proxy("ALL_PROXY", nowhere);
  LoopbackAnswer answer;
  answer.body = "direct";
  server.Script("GET", "/direct", answer);
  HttpTransport transport(TestOptions());
  EXPECT_EQ(ExpectResponse(Send(transport, Get(server.Url("/direct")))).body, "direct");
}

TEST(HttpTransportTls, SelfSignedIsRefusedUnlessTrustedOrUnchecked) {
  LoopbackServer server(LoopbackServer::Scheme::kHttps);
  LoopbackAnswer answer;
  answer.body = "secret";
  server.Script("GET", "/tls", answer);
  const HttpRequest request = Get(server.Url("/tls"));

  HttpTransport verifying(TestOptions());
  const HttpError error = ExpectError(Send(verifying, request));
  EXPECT_EQ(error.kind, HttpError::kTransport);
  // rfind with position 0 tests for a prefix: the message must open with the method and the quoted
  // URL.
  EXPECT_EQ(error.message.rfind("Get \"" + server.Url("/tls") + "\": ", 0), 0u);
  // This wording comes from the TLS library by way of curl, so a library that phrases it
  // differently fails here.
  EXPECT_NE(error.message.find("SSL certificate problem: self-signed certificate"),
            std::string::npos)
      << error.message;

  HttpOptions unchecked = TestOptions();
  unchecked.verify_tls = false;
  HttpTransport not_verifying(unchecked);
  EXPECT_EQ(ExpectResponse(Send(not_verifying, request)).body, "secret");

  HttpOptions trusting = TestOptions();
  trusting.ca_pem = server.CertificatePem();
  HttpTransport trusted(trusting);
  EXPECT_EQ(ExpectResponse(Send(trusted, request)).body, "secret");
  const std::string by_name = "https://localhost:" + std::to_string(server.port()) + "/tls";
  EXPECT_EQ(ExpectResponse(Send(trusted, Get(by_name))).body, "secret");
}

// The probe's tls_verify false must also skip the host name, not only the chain.
TEST(HttpTransportTls, UncheckedSkipsTheHostNameToo) {
  LoopbackServer server(LoopbackServer::Scheme::kHttps, "DNS:other.test");
  LoopbackAnswer answer;
  answer.body = "reached";
  server.Script("GET", "/tls", answer);

  HttpOptions trusting = TestOptions();
  // With the certificate trusted the chain passes, which leaves the host name as the reason for
  // the refusal.
  trusting.ca_pem = server.CertificatePem();
  HttpTransport trusted(trusting);
  const HttpError error = ExpectError(Send(trusted, Get(server.Url("/tls"))));
  EXPECT_NE(error.message.find("no alternative certificate subject name matches target host "
                               "name '127.0.0.1'"),
            std::string::npos)
      << error.message;

  HttpOptions unchecked = TestOptions();
  // libcurl has separate switches for the chain and the host name. Turning off only the chain
  // would still pass the self-signed test above, where the name matches, but would fail here.
  unchecked.verify_tls = false;
  HttpTransport not_verifying(unchecked);
  EXPECT_EQ(ExpectResponse(Send(not_verifying, Get(server.Url("/tls")))).body, "reached");
}

}  // namespace
}  // namespace orvo::platform
