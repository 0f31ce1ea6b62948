/*
 * Sends real HTTP exchanges to servers on the loopback interface and checks what HttpTransport
 * hands back against what the server recorded. A typical test scripts answers by method and path,
 * builds a transport from TestOptions with a few fields changed, sends, and unwraps the result
 * with ExpectResponse or ExpectError, depending on which of the two it expects. The server's
 * request log then tells what went over the wire, which the result alone can't show: the method
 * after a redirect, dropped headers, resent bodies, the connection used. That log grows for as
 * long as the server lives, so tests that loop over cases note its size first and look at the
 * entries after it. Timing checks compare steady-clock readings with delays scripted into the
 * server.
 */
#include <atomic>
#include <chrono>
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
#include "platform/stop.h"
#include "testing/hanging_up_server.h"
#include "testing/loopback_server.h"
#include "testing/loopback_sockets.h"
#include "testing/vectors.h"

namespace orvo::platform {
namespace {

using namespace http_test;  // NOLINT: the shared helpers read as this file's own
using orvo::testkit::AnswerFirstOnly;
using orvo::testkit::HangingUpServer;
using orvo::testkit::LoopbackAnswer;
using orvo::testkit::LoopbackServer;
using orvo::testkit::RecordedRequest;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// gtest runs this SetUp once, before the first test. A fatal failure here keeps the tests from
// running at all, so a failed InitHttp shows up once and not as a failure in each test.
class HttpEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(InitHttp().ok()); }
};
// The variable exists for its initializer: registration has to happen before RUN_ALL_TESTS, and
// the initialization of a namespace-scope object does that without a main of its own. gtest
// deletes the environment, so nothing here may.
const auto* const kHttpEnvironment =
    testing::AddGlobalTestEnvironment(new HttpEnvironment);  // NOLINT: owned by gtest

// gtest constructs a new fixture for each test, so a test starts with an empty request log and no
// scripted answers. Within one test both carry over from step to step.
class HttpTransportTest : public testing::Test {
 protected:
  // Lives as long as the fixture object, so it outlasts the transports, which are locals of the
  // test bodies.
  LoopbackServer server_;
};

// Runs one transport through the methods in turn and checks the result and the recorded request
// for each, so a setting left over from one method, such as a body or a bodiless HEAD, would show
// in the next case.
TEST_F(HttpTransportTest, MethodsAndBodiesGoOutAsGiven) {
  LoopbackAnswer answer;
  answer.body = "answer";
  for (const char* method : {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"}) {
    server_.Script(method, "/m", answer);
  }
  // seen_length separates a header that is absent from one that says zero. A POST without a body
  // must still announce "0", while a GET or DELETE without one must send no Content-Length;
  // {"a":1} counts as 7 bytes.
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string seen_length;  // Content-Length as the server saw it; "" when absent
    std::string answer_body;
  };
  const std::vector<Case> cases = {
      {"GET", std::nullopt, "", "answer"},
      {"", std::nullopt, "", "answer"},  // an empty method is GET
      {"POST", "{\"a\":1}", "7", "answer"},
      {"POST", std::nullopt, "0", "answer"},
      {"PUT", "put body", "8", "answer"},
      {"PATCH", std::nullopt, "0", "answer"},
      {"DELETE", std::nullopt, "", "answer"},
      {"HEAD", std::nullopt, "", ""},  // must not wait for a body
      {"OPTIONS", std::nullopt, "", "answer"},
  };
  HttpTransport transport(TestOptions());
  for (const Case& c : cases) {
    const auto started = Clock::now();
    const HttpResponse response =
        ExpectResponse(Send(transport, {c.method, server_.Url("/m"), {}, c.body}));
    // A client that waited for the body of a HEAD answer would sit there until some time limit
    // ended it, so the elapsed time is checked as well as the result.
    EXPECT_LT(Clock::now() - started, milliseconds(2000)) << c.method;
    EXPECT_EQ(response.status, "200 OK") << c.method;
    EXPECT_EQ(response.body, c.answer_body) << c.method;
    // Send returns only after the exchange, and no case here is redirected, so the newest log
    // entry belongs to the current case.
    const RecordedRequest seen = server_.Requests().back();
    EXPECT_EQ(seen.method, c.method.empty() ? "GET" : c.method);
    EXPECT_EQ(seen.body, c.body.value_or(""));
    EXPECT_EQ(seen.Header("Content-Length"), c.seen_length) << c.method;
    // Left to its defaults, curl labels a POST body as form data and may announce a larger one
    // with an Expect header. The transport has to suppress both, since the caller gave no headers.
    EXPECT_FALSE(seen.HasHeader("Content-Type")) << c.method;
    EXPECT_FALSE(seen.HasHeader("Expect")) << c.method;
  }
}

TEST_F(HttpTransportTest, ResponseCarriesTheFinalHeadersAndTimeToHeaders) {
  LoopbackAnswer answer;
  answer.body = "{}";
  answer.content_type = "application/json";
  answer.headers = {{"X-Trace", "abc"}};
  // The delay gives time_to_headers a known lower bound; without it a value of zero could pass.
  answer.delay = milliseconds(150);
  server_.Script("GET", "/slow", answer);
  HttpTransport transport(TestOptions());
  const auto started = Clock::now();
  const HttpResponse response = ExpectResponse(Send(transport, Get(server_.Url("/slow"))));
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(HeaderOf(response, "X-Trace"), "abc");
  EXPECT_EQ(HeaderOf(response, "Content-Type"), "application/json");
  EXPECT_GE(response.time_to_headers, milliseconds(150));
  // The clock starts before Send and stops after it, so the whole call bounds the time to the
  // headers from above.
  EXPECT_LE(response.time_to_headers, elapsed);
}

// The limit counts bytes after decompression: exactly the limit is accepted, one more is
// flagged and the body holds the limit.
TEST_F(HttpTransportTest, BodyLimitCountsDecompressedBytes) {
  constexpr std::size_t kLimit = 200'000;
  for (const bool compress : {false, true}) {
    // With a limit of 200,000, the first size must come back whole and unflagged. The second,
    // 200,001, must come back as 200,000 bytes with body_exceeded set.
    for (const std::size_t size : {kLimit, kLimit + 1}) {
      LoopbackAnswer answer;
      answer.body = std::string(size, 'z');
      answer.compress = compress;
      // The path is scripted anew in each round, and the new answer has to take the place of the
      // old one for the sizes to match.
      server_.Script("GET", "/body", answer);
      HttpOptions options = TestOptions();
      options.max_body_bytes = kLimit;
      HttpTransport transport(options);
      const HttpResponse response = ExpectResponse(Send(transport, Get(server_.Url("/body"))));
      SCOPED_TRACE(testing::Message() << "compress " << compress << ", size " << size);
      EXPECT_EQ(response.body, std::string(kLimit, 'z'));
      EXPECT_EQ(response.body_exceeded, size > kLimit);
      // Running over the limit is reported by its own flag and does not count as a failure to read
      // the body.
      EXPECT_FALSE(response.body_error.has_value());
      if (compress) {
        EXPECT_EQ(HeaderOf(response, "Content-Encoding"), "gzip");
        // A run of one letter shrinks to far below a tenth of the limit. The short Content-Length
        // proves that the bytes on the wire stayed well under 200,000, so only a count taken after
        // decompression can have tripped the limit.
        EXPECT_LT(std::stoul(HeaderOf(response, "Content-Length")), kLimit / 10);
      }
      EXPECT_EQ(server_.Requests().back().Header("Accept-Encoding"), "gzip");
    }
  }
}

// The answer is marked for compression, yet the 5000 bytes must arrive as they are: the client
// sends no Accept-Encoding, and it would not undo a gzip body if it got one.
TEST_F(HttpTransportTest, WithoutGzipNothingIsAskedForOrDecoded) {
  LoopbackAnswer answer;
  answer.body = std::string(5000, 'q');
  answer.compress = true;
  server_.Script("GET", "/plain", answer);
  HttpOptions options = TestOptions();
  options.accept_gzip = false;
  HttpTransport transport(options);
  const HttpResponse response = ExpectResponse(Send(transport, Get(server_.Url("/plain"))));
  EXPECT_EQ(response.body, answer.body);
  EXPECT_FALSE(server_.Requests().back().HasHeader("Accept-Encoding"));
}

// A 302 or 303 turns the POST into a GET and drops the body, while a 307 repeats both method and
// body. Each code runs on a new transport but on the same server.
TEST_F(HttpTransportTest, RedirectsFollowGoMethodRules) {
  struct Case {
    int code;
    std::string next_method;
    std::string next_body;
  };
  for (const Case& c : std::vector<Case>{{303, "GET", ""}, {302, "GET", ""}, {307, "POST", "{}"}}) {
    LoopbackAnswer redirect;
    redirect.status = c.code;
    redirect.redirect_to = server_.Url("/final");
    server_.Script("POST", "/start", redirect);
    LoopbackAnswer final_answer;
    // An error status at the end of the chain shows that it comes back as an ordinary response and
    // not as an HttpError, and it can't be mistaken for a default 200.
    final_answer.status = 500;
    final_answer.body = "final";
    // Only the expected method is scripted for /final, so a follow-up with the wrong one would not
    // get this answer.
    server_.Script(c.next_method, "/final", final_answer);
    HttpTransport transport(TestOptions());
    // The log still holds the earlier codes' requests: before is 0, then 2, then 4, as each round
    // adds the redirected request and its follow-up.
    const std::size_t before = server_.Requests().size();
    const HttpResponse response = ExpectResponse(Send(
        transport, {"POST", server_.Url("/start"), {{"Content-Type", "application/json"}}, "{}"}));
    SCOPED_TRACE(c.code);
    EXPECT_EQ(response.status, "500 Internal Server Error");
    EXPECT_EQ(response.body, "final");
    EXPECT_TRUE(HeaderOf(response, "Location").empty()) << "headers of the redirect leaked";
    const std::vector<RecordedRequest> seen = server_.Requests();
    // Fatal on purpose, because the lines below index up to before + 1.
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen[before].body, "{}");
    EXPECT_EQ(seen[before + 1].method, c.next_method);
    EXPECT_EQ(seen[before + 1].path, "/final");
    EXPECT_EQ(seen[before + 1].body, c.next_body);
  }
}

// As Go's client: ten requests in all, so nine redirects are followed and the tenth is
// refused, naming its Location.
TEST_F(HttpTransportTest, RedirectChainsStopAfterTheLimit) {
  // /hop/0 -> /hop/1 -> ... -> /hop/11, which answers 200.
  for (int i = 0; i < 11; ++i) {
    LoopbackAnswer hop;
    hop.status = 302;
    hop.redirect_to = server_.Url("/hop/" + std::to_string(i + 1));
    server_.Script("GET", "/hop/" + std::to_string(i), hop);
  }
  LoopbackAnswer end;
  end.body = "end";
  server_.Script("GET", "/hop/11", end);
  HttpTransport transport(TestOptions());

  // Starting at /hop/2, the requests run from 2 to 11, which makes ten requests and nine
  // redirects, just within the limit. Starting at /hop/1, the tenth request is /hop/10, and its
  // redirect to /hop/11 is the one refused, so the error names a URL that was not fetched.
  EXPECT_EQ(ExpectResponse(Send(transport, Get(server_.Url("/hop/2")))).body, "end");
  const HttpError refused = ExpectError(Send(transport, Get(server_.Url("/hop/1"))));
  EXPECT_EQ(refused.kind, HttpError::kTransport);
  EXPECT_EQ(refused.message, "Get \"" + server_.Url("/hop/11") + "\": stopped after 10 redirects");

  HttpOptions unfollowed = TestOptions();
  // Zero turns following off without making a redirect an error: the 302 itself is returned, with
  // its Location for the caller to read.
  unfollowed.max_redirects = 0;
  HttpTransport not_following(unfollowed);
  const HttpResponse first = ExpectResponse(Send(not_following, Get(server_.Url("/hop/0"))));
  EXPECT_EQ(first.status_code, 302);
  EXPECT_EQ(HeaderOf(first, "Location"), server_.Url("/hop/1"));
}

// The scheme check applies to redirect targets as it does to the first URL. A server must not be
// able to steer the client to a local file, and the error names the target, not the URL that was
// asked for.
TEST_F(HttpTransportTest, RedirectToAnotherSchemeFails) {
  LoopbackAnswer redirect;
  redirect.status = 302;
  redirect.redirect_to = "file:///etc/hostname";
  server_.Script("GET", "/to-file", redirect);
  HttpTransport transport(TestOptions());
  const HttpError error = ExpectError(Send(transport, Get(server_.Url("/to-file"))));
  EXPECT_EQ(error.kind, HttpError::kTransport);
  EXPECT_EQ(error.message, "Get \"file:///etc/hostname\": unsupported protocol scheme \"file\"");
}

TEST_F(HttpTransportTest, FailureAfterARedirectNamesTheUrlThatFailed) {
  const int closed = ClosedPort();
  const std::string target = "http://127.0.0.1:" + std::to_string(closed) + "/gone";
  LoopbackAnswer redirect;
  // A 307 keeps the method, so the error about the second request still starts with "Post".
  redirect.status = 307;
  redirect.redirect_to = target;
  server_.Script("POST", "/moved", redirect);
  HttpTransport transport(TestOptions());
  const HttpError error = ExpectError(Send(transport, {"POST", server_.Url("/moved"), {}, "x"}));
  // rfind with position 0 can match only at the start, which makes this a prefix test. The rest of
  // the message is the system's reason and is left open.
  EXPECT_EQ(error.message.rfind("Post \"" + target + "\": ", 0), 0u) << error.message;
}

// curl would guess http for a URL without a scheme, fetch file URLs, and send URLs Go refuses.
TEST_F(HttpTransportTest, RequestsCurlWouldGuessOrGoWouldRefuseAreNotSent) {
  const std::string hostport = "127.0.0.1:" + std::to_string(server_.port());
  struct Case {
    HttpRequest request;
    std::string message;
  };
  const std::vector<Case> cases = {
      {Get(hostport + "/x"),
       "parse \"" + hostport + "/x\": first path segment in URL cannot contain colon"},
      {Get("//" + hostport + "/x"),
       "Get \"//" + hostport + "/x\": unsupported protocol scheme \"\""},
      {{"POST", "localhost:" + std::to_string(server_.port()) + "/x", {}, "b"},
       "Post \"localhost:" + std::to_string(server_.port()) +
           "/x\": unsupported protocol scheme \"localhost\""},
      {Get("ftp://" + hostport + "/x"),
       "Get \"ftp://" + hostport + "/x\": unsupported protocol scheme \"ftp\""},
      {Get("file:///etc/hostname"),
       "Get \"file:///etc/hostname\": unsupported protocol scheme \"file\""},
      {Request("GE T", server_.Url("/x")), "net/http: invalid method \"GE T\""},
      // The URL is quoted as Go's %q does.
      {Get(server_.Url("/a\tb")),
       "parse \"" + server_.Url("/a\\tb") + "\": net/url: invalid control character in URL"},
      {Get(server_.Url("/%zz")),
       "parse \"" + server_.Url("/%zz") + "\": invalid URL escape \"%zz\""},
      {Get("http:///x"), "Get \"http:///x\": http: no Host in request URL"},
      {Request("GET", server_.Url("/x"), {{"Bad Name", "v"}}),
       "Get \"" + server_.Url("/x") + "\": net/http: invalid header field name \"Bad Name\""},
      {Request("GET", server_.Url("/x"), {{"X-Split", "a\r\nInjected: yes"}}),
       "Get \"" + server_.Url("/x") + "\": net/http: invalid header field value for \"X-Split\""},
  };
  HttpTransport transport(TestOptions());
  // Twice over, between good exchanges: the transport remembers the last URL that passed its
  // checks, and never one that failed them.
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      const HttpError error = ExpectError(Send(transport, c.request));
      EXPECT_EQ(error.kind, HttpError::kTransport);
      EXPECT_EQ(error.message, c.message);
    }
    // Nothing is scripted for /x, so the 404 comes from the server and proves that this request
    // went out.
    EXPECT_EQ(ExpectResponse(Send(transport, Get(server_.Url("/x")))).status_code, 404);
  }
  // Two rounds hold 22 refused requests and 2 good ones. Only the good ones may have reached the
  // server.
  EXPECT_EQ(server_.Requests().size(), 2u);
}

// The loopback server of the redirect vectors: /s/STATUS answers STATUS with Location /next,
// /n/STATUS without one, /bad/302 and /ftp/302 name a Location that cannot be followed, /r/N
// redirects to /r/N+1 for ever, and the rest answers 200 "done".
void ScriptRedirectServer(LoopbackServer& server) {
  server.HandleOthers([](const RecordedRequest& request) {
    LoopbackAnswer answer;
    answer.body = "done";
    const std::string& path = request.path;
    if (path.starts_with("/s/") || path.starts_with("/n/")) {
      // Both prefixes are three characters long, so "/s/302" and "/n/302" leave "302".
      answer.status = std::stoi(path.substr(3));
      if (path.starts_with("/s/")) answer.redirect_to = "/next";
    } else if (path == "/bad/302") {
      answer.status = 302;
      answer.redirect_to = "/%zz";
    } else if (path == "/ftp/302") {
      answer.status = 302;
      answer.redirect_to = "ftp://example.invalid/x";
    } else if (path.starts_with("/r/")) {
      answer.status = 302;
      // For example, /r/4 answers with Location /r/5. The chain has no end of its own, so only the
      // client's limit stops it.
      answer.redirect_to = "/r/" + std::to_string(std::stoi(path.substr(3)) + 1);
    }
    // A 304 has no body by the rules of HTTP, so the "done" set above has to go.
    if (answer.status == 304) answer.body.clear();
    return answer;
  });
}

// Go's client against the same server, status by status and method by method: what is
// followed, with which method, body and Referer, and where a chain stops.
TEST(HttpTransportRedirects, FollowGosClientStatusByStatus) {
  const nlohmann::json vectors = orvo::testkit::LoadVectors("url_redirect.json");
  for (const nlohmann::json& c : vectors["cases"]) {
    // Every body of ours can be sent again; Go's non-replayable bodies have no counterpart.
    if (c.contains("body_replayable") && !c["body_replayable"].get<bool>()) continue;
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + ": " +
                 c["name"].get<std::string>());
    // A server for each case means that its log holds this case's requests and nothing else, and
    // can be compared with the vector from index 0.
    LoopbackServer server;
    ScriptRedirectServer(server);
    const std::string origin = server.Url("");
    const std::string body = c["body"];
    HttpRequest request = Request(c["method"], server.Url(c["path"].get<std::string>()));
    if (!body.empty()) {
      request.body = body;
      request.headers.push_back({"Content-Type", "text/plain"});
    }
    HttpTransport transport(TestOptions());
    const auto outcome = Send(transport, request);

    // The vectors can't know the port, so they write <server> where the origin belongs. Each pass
    // replaces the first placeholder, 8 characters long, and searches again from the start; this
    // ends because the origin does not contain the placeholder.
    auto with_server = [&](std::string text) {
      for (std::size_t at = text.find("<server>"); at != std::string::npos;
           at = text.find("<server>")) {
        text.replace(at, 8, origin);
      }
      return text;
    };
    if (c.contains("error")) {
      EXPECT_EQ(ExpectError(outcome).message, with_server(c["error"]));
    } else {
      EXPECT_EQ(ExpectResponse(outcome).status_code, c["final_status"].get<int>());
    }
    // The log is checked for failing cases too: a chain that ends in an error must still have sent
    // exactly the requests the vector lists before it.
    const std::vector<RecordedRequest> seen = server.Requests();
    // Must be fatal: the loop uses the same index for the log and for the vector's list.
    ASSERT_EQ(seen.size(), c["requests"].size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      const nlohmann::json& want = c["requests"][i];
      SCOPED_TRACE("request " + std::to_string(i));
      EXPECT_EQ(seen[i].method, want["method"].get<std::string>());
      EXPECT_EQ(seen[i].path, want["path"].get<std::string>());
      // The loopback server's library reads no body of a GET; the length tells it was sent.
      if (seen[i].method != "GET") {
        EXPECT_EQ(seen[i].body, want["body"].get<std::string>());
      }
      const std::string length = seen[i].Header("Content-Length");
      // An absent Content-Length counts as 0 here, so this check does not tell it apart from a
      // header that says "0".
      EXPECT_EQ(length.empty() ? 0 : std::stoi(length), want["content_length"].get<int>());
      EXPECT_EQ(seen[i].Header("Content-Type"), want["content_type"].get<std::string>());
      EXPECT_EQ(seen[i].Header("Referer"), with_server(want["referer"]));
    }
  }
}

// Every host name reaches the loopback server; the Host header tells which one was asked for.
TEST(HttpTransportRedirects, CredentialsStayWithTheServersHostAndItsSubdomains) {
  LoopbackServer server;
  const std::string port = std::to_string(server.port());
  // Uses 307 so that the POST and its body survive each hop, which lets the test check at the end
  // that only the credentials were dropped.
  auto redirect_to = [&](const std::string& path, const std::string& target) {
    LoopbackAnswer answer;
    answer.status = 307;
    answer.redirect_to = target;
    server.Script("POST", path, answer);
  };
  redirect_to("/same", "/end");
  redirect_to("/sub", "http://agents.monitor.test:" + port + "/end");
  redirect_to("/other-host", "http://elsewhere.test:" + port + "/end");
  // Port 1 is never dialled, because connect_to below sends the connection to the loopback server.
  // The URL differs from the first one in its port alone, and that is enough to lose the
  // credentials.
  redirect_to("/other-port", "http://monitor.test:1/end");
  // This chain leaves for another host and then returns to the first one. Comparing only the last
  // URL with the first would wrongly give the credentials back.
  redirect_to("/away-and-back", "http://elsewhere.test:" + port + "/back");
  redirect_to("/back", "http://monitor.test:" + port + "/end");
  LoopbackAnswer end;
  end.body = "{}";
  server.Script("POST", "/end", end);

  HttpOptions options = TestOptions();
  // Connections go to this address whatever host and port the URL names, so the .test names need
  // no DNS.
  options.connect_to = "127.0.0.1:" + port;
  // Adds the caller's own header to those treated as secrets. Authorization is not added here, yet
  // it must be dropped under the same conditions.
  options.credential_headers.push_back("X-Orvo-Agent-Token");
  HttpTransport transport(options);
  const struct {
    std::string path;
    bool token_at_the_end;
  } cases[] = {
      {"/same", true},           {"/sub", true}, {"/other-host", false}, {"/other-port", false},
      {"/away-and-back", false},  // once left behind, it stays behind
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::size_t before = server.Requests().size();
    const HttpRequest request =
        Request("POST", "http://monitor.test:" + port + c.path,
                {{"X-Orvo-Agent-Token", "t0ken"}, {"Authorization", "Bearer b"}, {"X-Kept", "k"}},
                "{\"n\":1}");
    EXPECT_EQ(ExpectResponse(Send(transport, request)).body, "{}");
    const std::vector<RecordedRequest> seen = server.Requests();
    // A lower bound, because the chains differ in length: /same takes two requests, /away-and-back
    // three. The checks below look at the first and the last.
    ASSERT_GE(seen.size(), before + 2);
    // The first request goes to the host the caller named, so it must carry the token in each
    // case, whatever happens later in the chain.
    EXPECT_EQ(seen[before].Header("X-Orvo-Agent-Token"), "t0ken");
    const RecordedRequest& last = seen.back();
    EXPECT_EQ(last.path, "/end");
    EXPECT_EQ(last.body, "{\"n\":1}");
    EXPECT_EQ(last.Header("X-Kept"), "k");
    EXPECT_EQ(last.HasHeader("X-Orvo-Agent-Token"), c.token_at_the_end);
    EXPECT_EQ(last.HasHeader("Authorization"), c.token_at_the_end);
  }
}

TEST_F(HttpTransportTest, ConnectionsAreReusedOnlyWhenAsked) {
  LoopbackAnswer answer;
  answer.body = "pong";
  server_.Script("GET", "/ping", answer);
  LoopbackAnswer slow;
  slow.delay = milliseconds(5000);
  server_.Script("GET", "/slow", slow);

  for (const bool reuse : {true, false}) {
    HttpOptions options = TestOptions();
    options.reuse_connection = reuse;
    HttpTransport transport(options);
    const std::size_t before = server_.Requests().size();
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ExpectResponse(Send(transport, Get(server_.Url("/ping")))).body, "pong");
    }
    // The client's port identifies its connection. Three requests over one kept connection show
    // one port, and three separate connections show three.
    std::set<int> ports;
    const std::vector<RecordedRequest> seen = server_.Requests();
    for (std::size_t i = before; i < seen.size(); ++i) ports.insert(seen[i].remote_port);
    EXPECT_EQ(ports.size(), reuse ? 1u : 3u) << "reuse " << reuse;
  }

  // A failed exchange leaves the pooled transport usable.
  HttpOptions options = TestOptions();
  options.timeout = milliseconds(200);
  HttpTransport transport(options);
  EXPECT_EQ(ExpectError(Send(transport, Get(server_.Url("/slow")))).kind, HttpError::kTimeout);
  // The connection that timed out still has an answer due. Using it again could pair that answer
  // with this request, so the body is checked and not just the success. The second ping then runs
  // after a good exchange.
  EXPECT_EQ(ExpectResponse(Send(transport, Get(server_.Url("/ping")))).body, "pong");
  EXPECT_EQ(ExpectResponse(Send(transport, Get(server_.Url("/ping")))).body, "pong");
}

// The kept handle repeats the last setup when only the body changes: every request must still
// go out exactly as asked, after a change of any part, a redirect or a failure.
TEST_F(HttpTransportTest, KeptAliveExchangesSendEachRequestAsAsked) {
  LoopbackAnswer answer;
  answer.body = "ok";
  server_.Script("POST", "/p", answer);
  server_.Script("GET", "/p", answer);
  server_.Script("POST", "/q", answer);
  LoopbackAnswer see_other;
  see_other.status = 303;
  see_other.redirect_to = "/p";
  server_.Script("POST", "/moved", see_other);
  LoopbackAnswer slow;
  slow.delay = milliseconds(3000);
  server_.Script("POST", "/slow", slow);

  // The seen_ fields describe the last request of the step, which after a redirect is the
  // follow-up and not the one that was asked for.
  struct Step {
    std::string method;
    std::string path;
    std::string tag;  // X-Tag header; "" for none
    std::optional<std::string> body;
    std::string seen_method;  // as the server saw the last request
    std::string seen_path;
    std::string seen_length;
  };
  // The order matters, as each step is tested against what the one before left on the handle.
  // "two-two" after "one" must announce 7 and not 3, and a POST without a body after it must
  // announce 0 and not repeat the old bytes.
  const std::vector<Step> steps = {
      {"POST", "/p", "1", "one", "POST", "/p", "3"},
      {"POST", "/p", "1", "two-two", "POST", "/p", "7"},  // the body alone changes
      {"POST", "/p", "1", std::nullopt, "POST", "/p", "0"},
      {"POST", "/p", "2", "three", "POST", "/p", "5"},   // a header changes
      {"POST", "/p", "", "four", "POST", "/p", "4"},     // a header goes
      {"POST", "/q", "", "five", "POST", "/q", "4"},     // the URL changes
      {"GET", "/p", "", std::nullopt, "GET", "/p", ""},  // the method changes
      {"GET", "/p", "", std::nullopt, "GET", "/p", ""},
      {"POST", "/p", "", "six", "POST", "/p", "3"},
      {"POST", "/moved", "", "seven", "GET", "/p", ""},  // 303: the follow-up is a GET
      {"POST", "/moved", "", "eight", "GET", "/p", ""},  // and the next request a POST again
      {"POST", "/p", "", "nine", "POST", "/p", "4"},
  };
  HttpOptions options = TestOptions();
  options.max_redirects = 10;
  HttpTransport transport(options);
  std::size_t index = 0;
  for (const Step& step : steps) {
    std::vector<HttpHeader> headers;
    if (!step.tag.empty()) headers.push_back({"X-Tag", step.tag});
    const std::size_t before = server_.Requests().size();
    const HttpResponse response = ExpectResponse(
        Send(transport, Request(step.method, server_.Url(step.path), headers, step.body)));
    EXPECT_EQ(response.body, "ok") << "step " << index;
    const std::vector<RecordedRequest> seen = server_.Requests();
    // Without a new entry, seen.back() would be the previous step's request and the checks below
    // would judge the wrong one.
    ASSERT_GT(seen.size(), before) << "step " << index;
    // A redirected step leaves two entries. The first must still be the POST with its body, which
    // shows that the GET of an earlier follow-up did not stick to the handle.
    if (step.path == "/moved") {
      ASSERT_EQ(seen.size(), before + 2) << "step " << index;
      EXPECT_EQ(seen[before].method, "POST") << "step " << index;
      EXPECT_EQ(seen[before].path, "/moved") << "step " << index;
      EXPECT_EQ(seen[before].body, *step.body) << "step " << index;
    }
    const RecordedRequest& last = seen.back();
    EXPECT_EQ(last.method, step.seen_method) << "step " << index;
    EXPECT_EQ(last.path, step.seen_path) << "step " << index;
    EXPECT_EQ(last.Header("Content-Length"), step.seen_length) << "step " << index;
    // For a redirected step, step.body is what the first request carried; it was checked above and
    // does not belong to the follow-up.
    if (step.path != "/moved") {
      EXPECT_EQ(last.body, step.body.value_or("")) << "step " << index;
    }
    EXPECT_EQ(last.Header("X-Tag"), step.path == "/moved" ? "" : step.tag) << "step " << index;
    ++index;
  }

  // A repeat after a failed exchange is sent whole on the new connection.
  HttpOptions short_options = TestOptions();
  short_options.timeout = milliseconds(200);
  // A separate transport, since the limit of 200 ms comes with the options. /slow answers after 3
  // seconds, so the first exchange is sure to be cut off.
  HttpTransport impatient(short_options);
  const HttpRequest to_slow = Request("POST", server_.Url("/slow"), {{"X-Tag", "s"}}, "slow");
  EXPECT_EQ(ExpectError(Send(impatient, to_slow)).kind, HttpError::kTimeout);
  const HttpRequest to_p = Request("POST", server_.Url("/p"), {{"X-Tag", "s"}}, "after");
  EXPECT_EQ(ExpectResponse(Send(impatient, to_p)).body, "ok");
  // The first send follows a failure, the second repeats an identical request after a success.
  // Both have to be complete.
  EXPECT_EQ(ExpectResponse(Send(impatient, to_p)).body, "ok");
  const RecordedRequest last = server_.Requests().back();
  EXPECT_EQ(last.body, "after");
  EXPECT_EQ(last.Header("X-Tag"), "s");
}

// A request whose bytes reached the server is never sent again on a new connection: the
// server would hold the push twice. Small bodies go out with the head, large ones after it.
TEST(HttpTransportResend, AWrittenPostIsNeverSentAgain) {
  for (const std::size_t size : {std::size_t{20}, std::size_t{200'000}}) {
    SCOPED_TRACE("body of " + std::to_string(size) + " bytes");
    // With AnswerFirstOnly the server answers the first request on a connection, then reads the
    // next one and hangs up without answering.
    HangingUpServer server(AnswerFirstOnly);
    HttpTransport transport(TestOptions());
    const std::string url = server.Url("/api/monitoring/agent/push");
    // Each post is filled with its own letter, so Copies can count how often that very body
    // arrived.
    auto post = [&](char fill) {
      return Send(transport, Request("POST", url, {{"Content-Type", "application/json"}},
                                     std::string(size, fill)));
    };
    EXPECT_EQ(ExpectResponse(post('a')).body, "{}");
    // On the kept-alive connection the server reads the whole push and hangs up.
    const HttpError cut = ExpectError(post('b'));
    // The caller is told of the failure and may decide to push again. The transport can't decide
    // that, as it does not know whether the server acted on what it read.
    EXPECT_EQ(cut.kind, HttpError::kTransport);
    EXPECT_EQ(cut.message, "Post \"" + url + "\": EOF");
    EXPECT_EQ(server.Copies(std::string(size, 'b')), 1);
    // The next push goes out once, on a new connection, and is answered.
    EXPECT_EQ(ExpectResponse(post('c')).body, "{}");
    EXPECT_EQ(server.Copies(std::string(size, 'c')), 1);
    const std::vector<HangingUpServer::Seen> seen = server.Requests();
    ASSERT_EQ(seen.size(), 3u);
    // The failed push arrived on the kept connection 0 and the next one on a later connection.
    // This confirms that the hang-up hit a reused connection, which is the case under test.
    EXPECT_EQ(seen[1].connection, 0);
    EXPECT_GT(seen[2].connection, 0);
  }
}

// On a connection of its own the request fails the same way, sent once.
TEST(HttpTransportResend, AHangUpOnAFreshConnectionIsAnEof) {
  // The callback gets the connection and the request number and says whether to answer. This one
  // refuses each request, so even the first on a connection is read and cut.
  HangingUpServer server([](int, int) { return false; });
  for (const bool reuse : {true, false}) {
    HttpOptions options = TestOptions();
    options.reuse_connection = reuse;
    HttpTransport transport(options);
    const std::string url = server.Url("/api/monitoring/agent/scripts-sync");
    // Both rounds share the server, so the bodies differ to keep their copies apart in the count.
    const std::string body = reuse ? "kept" : "fresh";
    EXPECT_EQ(ExpectError(Send(transport, Request("POST", url, {}, body))).message,
              "Post \"" + url + "\": EOF");
    EXPECT_EQ(server.Copies(body), 1);
    // The server has closed the connection of the POST, so this GET starts on a new one. A hang-up
    // there is reported, even for a request that could be repeated.
    EXPECT_EQ(ExpectError(Send(transport, Get(url))).message, "Get \"" + url + "\": EOF");
  }
}

// A bodiless GET may be sent once more on a new connection when a kept-alive one hangs up
// after reading it, as Go's client does for requests that are safe to repeat; never twice, and
// however often it happens over the life of the transport.
TEST(HttpTransportResend, ABodilessGetIsSentAgainOnceOnANewConnection) {
  HangingUpServer server(AnswerFirstOnly);
  HttpTransport transport(TestOptions());
  const std::string url = server.Url("/api/monitoring/agent/config");
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(ExpectResponse(Send(transport, Get(url))).body, "{}") << "fetch " << i;
  }
  // The first fetch opened connection 0; each later one was cut on its kept-alive connection
  // and answered on the next.
  const std::vector<HangingUpServer::Seen> seen = server.Requests();
  // One request for the first fetch and two for each of the nine after it: 1 + 9 * 2 = 19.
  ASSERT_EQ(seen.size(), 19u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each connection serves two requests, one answered and one cut. Requests 0 and 1 belong to
    // connection 0, 2 and 3 to connection 1, and request 18, the last answer, to connection 9.
    EXPECT_EQ(seen[i].connection, static_cast<int>(i / 2)) << "request " << i;
  }

  // When the new connection hangs up too, the fetch fails: two requests in all.
  HangingUpServer twice(
      [](int connection, int request) { return connection == 0 && request == 0; });
  // A new transport, so that its first fetch opens connection 0 of the second server, the only one
  // on which that server answers.
  HttpTransport other(TestOptions());
  const std::string twice_url = twice.Url("/api/monitoring/agent/config");
  EXPECT_EQ(ExpectResponse(Send(other, Get(twice_url))).body, "{}");
  EXPECT_EQ(ExpectError(Send(other, Get(twice_url))).message, "Get \"" + twice_url + "\": EOF");
  // The answered fetch, the one cut on the kept connection and its single repeat. A fourth entry
  // would mean a second repeat.
  EXPECT_EQ(twice.Requests().size(), 3u);
}

TEST(HttpTransportErrors, RefusedConnectionNamesTheOsReason) {
  const std::string url = "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/";
  HttpTransport transport(TestOptions());
  const HttpError error = ExpectError(Send(transport, {"POST", url, {}, "{}"}));
  EXPECT_EQ(error.kind, HttpError::kTransport);
  EXPECT_EQ(error.message.rfind("Post \"" + url + "\": ", 0), 0u) << error.message;
  // The system's wording differs between platforms, so it comes from a helper. Only the start and
  // the end of the message are fixed; what stands between them is left open.
  EXPECT_TRUE(error.message.ends_with(": " + testkit::RefusedConnectionText())) << error.message;
}

TEST_F(HttpTransportTest, TimeLimitEndsTheExchangeOnTime) {
  LoopbackAnswer slow;
  slow.delay = milliseconds(5000);
  server_.Script("GET", "/slow", slow);
  HttpOptions options = TestOptions();
  options.timeout = milliseconds(300);
  HttpTransport transport(options);
  const auto started = Clock::now();
  const HttpError error = ExpectError(Send(transport, Get(server_.Url("/slow"))));
  const auto elapsed = Clock::now() - started;
  EXPECT_EQ(error.kind, HttpError::kTimeout);
  EXPECT_EQ(error.message, "Get \"" + server_.Url("/slow") +
                               "\": context deadline exceeded (Client.Timeout exceeded while "
                               "awaiting headers)");
  // The lower bound shows that the limit was waited for, with 10 ms of slack for timer rounding.
  // The upper bound lies far below the server's delay of 5 seconds, so it was not the answer that
  // ended the wait.
  EXPECT_GE(elapsed, milliseconds(290));
  EXPECT_LT(elapsed, milliseconds(1000));
}

// Once the headers are in, a failure belongs to the body: the status and the bytes that
// arrived are kept.
TEST_F(HttpTransportTest, TimeLimitWhileReadingTheBodyKeepsWhatArrived) {
  LoopbackAnswer stalling;
  stalling.body = "partial!";
  // The stall outlasts the time limit, so the limit strikes after the headers and part of the body
  // are in.
  stalling.stall_body = milliseconds(5000);
  server_.Script("GET", "/stall", stalling);
  HttpOptions options = TestOptions();
  options.timeout = milliseconds(300);
  HttpTransport transport(options);
  const HttpResponse response = ExpectResponse(Send(transport, Get(server_.Url("/stall"))));
  EXPECT_EQ(response.status_code, 200);
  // The server holds back the last byte while it stalls, so seven of the eight bytes of "partial!"
  // arrive.
  EXPECT_EQ(response.body, "partial");
  ASSERT_TRUE(response.body_error.has_value());
  EXPECT_EQ(response.body_error->kind, HttpError::kTimeout);
  // An error of the body carries no method or URL in front, unlike one that ends the exchange
  // before the headers.
  EXPECT_EQ(response.body_error->message,
            "context deadline exceeded (Client.Timeout or context cancellation while reading "
            "body)");
}

// after_cancel runs from the cancel to the return of Do. It is negative if Do returned before the
// cancel, so a test has to check the outcome too and not rely on a small value.
struct StopOutcome {
  std::variant<HttpResponse, HttpError> outcome;
  Clock::duration after_cancel;
};

// Runs the request and cancels the stop token 350 ms into it, clear of curl's own 200 ms
// connection timer.
StopOutcome SendAndStop(HttpTransport& transport, const HttpRequest& request) {
  StopSource stop;
  // Written by the canceller thread and read here only after join, which orders the two accesses;
  // no lock or atomic is needed.
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(350));
    // Taken before Cancel, so the time that Cancel itself needs counts towards the latency.
    cancelled_at = Clock::now();
    stop.Cancel();
  });
  auto outcome = transport.Do(request, stop.Token());
  // Taken before join, so waiting for the canceller to finish does not add to the measured time.
  const auto returned_at = Clock::now();
  // The thread uses stop and cancelled_at by reference, so it has to end before they go out of
  // scope. Destroying a thread that was not joined would also terminate the program.
  canceller.join();
  return {std::move(outcome), returned_at - cancelled_at};
}

TEST_F(HttpTransportTest, StopEndsASlowExchangeAtOnce) {
  LoopbackAnswer slow;
  // Far longer than the bound checked below, so only the stop can end the exchange in time.
  slow.delay = milliseconds(30'000);
  server_.Script("POST", "/api/monitoring/agent/push", slow);
  HttpTransport transport(TestOptions());
  const std::string url = server_.Url("/api/monitoring/agent/push");
  const StopOutcome stopped = SendAndStop(transport, {"POST", url, {}, "{}"});
  const HttpError error = ExpectError(stopped.outcome);
  EXPECT_EQ(error.kind, HttpError::kCancelled);
  EXPECT_EQ(error.message, "Post \"" + url + "\": context canceled");
  const auto latency = std::chrono::duration<double, std::milli>(stopped.after_cancel).count();
  std::cout << "stop latency: " << latency << " ms\n";
  // The property is an integer, so milliseconds are scaled to microseconds to keep the fraction:
  // 1.5 ms is recorded as 1500.
  RecordProperty("stop_latency_us", static_cast<int>(latency * 1000));
  EXPECT_LT(stopped.after_cancel, milliseconds(500)) << "a stop must not wait for a periodic check";

  // The transport still works afterwards.
  LoopbackAnswer quick;
  quick.body = "again";
  server_.Script("GET", "/quick", quick);
  // The stopped exchange was abandoned halfway. The next one must get its own answer, and the
  // token that was cancelled must not affect it.
  EXPECT_EQ(ExpectResponse(Send(transport, Get(server_.Url("/quick")))).body, "again");
}

TEST_F(HttpTransportTest, StopWhileReadingTheBodyIsABodyError) {
  LoopbackAnswer stalling;
  stalling.body = "ab";
  stalling.stall_body = milliseconds(30'000);
  server_.Script("GET", "/stall", stalling);
  HttpTransport transport(TestOptions());
  const StopOutcome stopped = SendAndStop(transport, Get(server_.Url("/stall")));
  // By the time of the cancel, 350 ms in, the headers have arrived. The result is therefore a
  // response that carries an error, not an HttpError.
  const HttpResponse response = ExpectResponse(stopped.outcome);
  EXPECT_LT(stopped.after_cancel, milliseconds(500)) << "a stop must not wait for a periodic check";
  // As the server holds back the last byte while it stalls, one of the two bytes is there when the
  // stop comes, and it is kept.
  EXPECT_EQ(response.body, "a");
  ASSERT_TRUE(response.body_error.has_value());
  EXPECT_EQ(response.body_error->kind, HttpError::kCancelled);
  EXPECT_EQ(response.body_error->message, "context canceled");
}

// A token cancelled before the call has to be noticed before anything is sent. The empty log
// proves that, where the error alone would not.
TEST_F(HttpTransportTest, StoppedTokenSendsNothing) {
  StopSource stop;
  stop.Cancel();
  HttpTransport transport(TestOptions());
  const HttpError error = ExpectError(transport.Do(Get(server_.Url("/never")), stop.Token()));
  EXPECT_EQ(error.kind, HttpError::kCancelled);
  EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HttpTransportTest, PasswordNeverAppearsInErrors) {
  const std::string closed = "127.0.0.1:" + std::to_string(ClosedPort());
  const std::string live = "127.0.0.1:" + std::to_string(server_.port());
  LoopbackAnswer slow;
  slow.delay = milliseconds(5000);
  server_.Script("GET", "/slow", slow);
  LoopbackAnswer loop;
  loop.status = 302;
  // Points back to itself with the credentials in the URL, so the chain runs into the redirect
  // limit and the error has to name a URL that came from the server.
  loop.redirect_to = "http://agent:hunter2@" + live + "/loop";
  server_.Script("GET", "/loop", loop);
  LoopbackAnswer bad_location;
  bad_location.status = 302;
  // The broken escape sits inside the password, so the URL can't be parsed and the password has to
  // be masked in raw text.
  bad_location.redirect_to = "http://agent:hun%zzter2@" + live + "/x";
  server_.Script("GET", "/bad-location", bad_location);

  HttpOptions options = TestOptions();
  // Short, because the /slow case has to run into it; the server would answer only after 5
  // seconds.
  options.timeout = milliseconds(300);
  HttpTransport transport(options);
  // Each prefix ends at the ": " before the reason. The reason differs from case to case and by
  // platform, so it is searched for the password below and not compared.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"http://agent:hunter2@" + closed + "/x", "Get \"http://agent:***@" + closed + "/x\": "},
      {"http://agent:hunter2@" + live + "/slow", "Get \"http://agent:***@" + live + "/slow\": "},
      {"http://agent:hunter2@" + live + "/loop", "Get \"http://agent:***@" + live + "/loop\": "},
      {"http://agent:hunter2@" + live + "/bad-location",
       "Get \"http://agent:***@" + live +
           "/bad-location\": failed to parse Location header "
           "\"http://agent:***@" +
           live + "/x\": "},
      {"http://agent:hun%74er2@" + closed + "/x", "Get \"http://agent:***@" + closed + "/x\": "},
      {"ftp://agent:hunter2@" + closed + "/x", "Get \"ftp://agent:***@" + closed + "/x\": "},
      // Go's parser ends the host at the "/": the URL does not parse.
      {"http://agent:hun/ter2@" + closed + "/x", "parse \"http://agent:***@" + closed + "/x\": "},
  };
  for (const auto& [url, prefix] : cases) {
    const HttpError error = ExpectError(Send(transport, Get(url)));
    EXPECT_EQ(error.message.rfind(prefix, 0), 0u) << error.message;
    EXPECT_EQ(error.message.find("hunter2"), std::string::npos) << error.message;
    // %74 is the letter t, so this is the same password in its escaped form, which a search for
    // the plain one would miss.
    EXPECT_EQ(error.message.find("hun%74er2"), std::string::npos) << error.message;
    // Covers the passwords broken up by "/" or "%zz": if masking stopped at that character, the
    // tail "ter2" would be left in the message.
    EXPECT_EQ(error.message.find("ter2"), std::string::npos) << error.message;
  }
}

}  // namespace
}  // namespace orvo::platform
