/*
 * Checks the HTTP probe in two stages. The header, path, assertion and extractor functions are
 * called directly with JSON text, and runHTTP is then run against a LoopbackServer, where Script
 * sets the answer for a method and path and Requests gives back what arrived. HttpEnvironment
 * prepares HTTP for the whole process before the first test. The request tests look at both ends,
 * the outcome the probe reports and the requests the server recorded, because a refused request
 * must also leave no trace there.
 */
#include "probes/http_probe.h"

#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unicode.h"
#include "platform/http_transport.h"
#include "platform/signal_watch.h"
#include "platform/stop.h"
#include "testing/fake_clock.h"
#include "testing/fake_process_runner.h"
#include "testing/loopback_server.h"
#include "testing/vectors.h"

namespace orvo::probes {
namespace {

using nlohmann::json;
using orvo::testkit::LoopbackAnswer;
using orvo::testkit::LoopbackServer;
using orvo::testkit::RecordedRequest;
using std::chrono::milliseconds;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Pair;
using testing::StartsWith;
using SteadyClock = std::chrono::steady_clock;
using Headers = std::vector<platform::HttpHeader>;

// gtest runs SetUp before the first test, so the process-wide preparation is finished before a
// test starts a thread or opens a connection.
class HttpEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    platform::IgnoreBrokenPipe();
    ASSERT_TRUE(platform::InitHttp().ok());
  }
};
// The pointer is there for its initializer: registration has to happen before RUN_ALL_TESTS
// starts.
const auto* const kHttpEnvironment =
    testing::AddGlobalTestEnvironment(new HttpEnvironment);  // NOLINT: owned by gtest

// ---------------------------------------------------------------------------------------------
// Header names, paths, assertions and extractors, without a server.

TEST(CanonicalHeaderKeyTest, MatchesGoOnEveryVector) {
  const auto vectors = orvo::testkit::LoadVectors("header_canonical.json");
  // Without this check an empty vector file would let the loop pass with nothing compared.
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    EXPECT_EQ(canonicalHeaderKey(c["input"].get<std::string>()), c["output"].get<std::string>())
        << "case " << c["id"];
  }
}

TEST(JsonPathGetTest, TableOfPaths) {
  // The document holds names that could be mistaken for path syntax: "a.b" contains a separator,
  // "$" looks like a root symbol and "" looks like a doubled dot. The first and last cannot be
  // reached as members, since a dot splits and an empty segment is skipped.
  const json document = json::parse(R"({
      "data": {"items": [{"v": "12.5"}, {"v": 3}], "a.b": 1, "n": null, "flag": true},
      "$": {"x": 9}, "": 4})");
  // expected has three states: nullopt means jsonPathGet returns nullptr, json() means it returns
  // a pointer to a null value, and anything else is compared by value.
  const struct {
    const char* path;
    std::optional<json> expected;  // nullopt: absent
  } cases[] = {
      {"data.items.0.v", json("12.5")},
      {".data.items.0.v.", json("12.5")},  // leading and trailing dots are removed
      {"..data..items...1.v", json(3)},    // empty segments are skipped
      {"data.items.+1.v", json(3)},        // a sign is allowed
      {"data.items.01.v", json(3)},
      {"data.items.-1.v", std::nullopt},
      {"data.items.2", std::nullopt},
      {"data.items.1e0", std::nullopt},
      {"data.items. 1", std::nullopt},
      {"data.items.99999999999999999999999", std::nullopt},
      {"data.items.v", std::nullopt},
      {"data.a.b", std::nullopt},  // a dot always separates segments
      {"data.n", json()},          // a null value is still a value
      {"data.n.x", std::nullopt},
      {"data.flag.x", std::nullopt},
      {"data.items.0.v.x", std::nullopt},
      {"$.x", json(9)},  // no root symbol: "$" is a member name
      {"Data", std::nullopt},
      {"", document},
      {"...", document},
  };
  for (const auto& c : cases) {
    const json* value = jsonPathGet(&document, c.path);
    if (!c.expected) {
      EXPECT_EQ(value, nullptr) << c.path << " gave " << (value ? value->dump() : "");
    } else {
      ASSERT_NE(value, nullptr) << c.path;
      EXPECT_EQ(*value, *c.expected) << c.path;
    }
  }
  // An empty path selects the document, and with no document that is nullptr, so a body that is
  // not JSON gives no value even then.
  EXPECT_EQ(jsonPathGet(nullptr, ""), nullptr);
  EXPECT_EQ(jsonPathGet(nullptr, "a"), nullptr);
  const json array = json::array({json::array({7})});
  ASSERT_NE(jsonPathGet(&array, "0.0"), nullptr);
  EXPECT_EQ(*jsonPathGet(&array, "0.0"), json(7));
}

// X-Count appears twice in different case to show that lookup ignores case and takes the first
// value, 1234 and not 999. X-Padded has blanks around its number, and X-Empty is present without a
// value, unlike X-Missing in the tables below, which is not listed here.
const Headers kResponseHeaders = {{"Content-Type", "application/json; charset=utf-8"},
                                  {"X-Count", "1234"},
                                  {"x-count", "999"},
                                  {"X-Padded", " 42 "},
                                  {"X-Empty", ""},
                                  {"X-Word", "fast"}};

TEST(CheckAssertionsTest, TableOfAssertionLists) {
  // A row with an empty expected text is an assertion that holds or is skipped; checkAssertions
  // does not tell the two apart. The rows with an unusable "values" list use status 503, which
  // would fail if the list were enforced.
  const struct {
    const char* assertions;
    int status;
    std::string expected;
  } cases[] = {
      {R"("not an array")", 503, ""},
      {R"([{"kind":"status_in","values":[200,204]}])", 204, ""},
      {R"([{"kind":"status_in","values":[200,204]}])", 503, "status 503 not allowed"},
      {R"([{"kind":"status_in","values":[]}])", 503, ""},
      {R"([{"kind":"status_in"}])", 503, ""},
      {R"([{"kind":"status_in","values":"200"}])", 503, ""},
      {R"([{"kind":"status_in","values":[200.9]}])", 200, ""},
      {R"([{"kind":"status_in","values":["204"]}])", 204, ""},
      {R"([{"kind":"status_in","values":["abc"]}])", 200, "status 200 not allowed"},
      {R"([{"kind":"body_contains","value":"\"ok\":true"}])", 200, ""},
      {R"([{"kind":"body_contains","value":"\"OK\":true"}])", 200,
       "body does not contain expected text"},
      {R"([{"kind":"body_contains","value":""}])", 200, ""},
      {R"([{"kind":"body_contains"}])", 200, ""},
      {R"([{"kind":"header_equals","header":"content-type","value":"application/json"}])", 200,
       "header content-type mismatch"},
      {R"([{"kind":"header_equals","header":"CONTENT-TYPE",)"
       R"("value":"application/json; charset=utf-8"}])",
       200, ""},
      {R"([{"kind":"header_equals","header":"x-count","value":"1234"}])", 200, ""},  // first value
      {R"([{"kind":"header_equals","header":"X-Word","value":"Fast"}])", 200,
       "header X-Word mismatch"},
      {R"([{"kind":"header_equals","header":"X-Missing"}])", 200, ""},
      {R"([{"kind":"header_equals","header":"X-Empty"}])", 200, ""},
      {R"([{"kind":"header_equals","header":"X-Missing","value":"x"}])", 200,
       "header X-Missing mismatch"},
      {R"([{"kind":"header_equals","value":"x"}])", 200, ""},
      // Kinds are compared exactly; non-objects and unknown kinds are skipped.
      {R"([{"kind":"Status_In","values":[200]}, "status_in", 5, null,
           {"kind":"latency_below","value":1}])",
       503, ""},
      // Only the first failing assertion is reported.
      {R"([{"kind":"status_in","values":[200]},
           {"kind":"body_contains","value":"absent"}])",
       500, "status 500 not allowed"},
      {R"([{"kind":"body_contains","value":"absent"},
           {"kind":"status_in","values":[200]}])",
       500, "body does not contain expected text"},
  };
  const std::string body = R"({"ok":true})";
  for (const auto& c : cases) {
    EXPECT_EQ(checkAssertions(json::parse(c.assertions), c.status, body, kResponseHeaders),
              c.expected)
        << c.assertions << " with status " << c.status;
  }
}

TEST(ExtractValuesTest, TableOfExtractorLists) {
  // Numbers are written both as texts and as JSON numbers here, and both are read. "NaN" and
  // "-Inf" are included because they can be read as numbers and must be dropped afterwards.
  const std::string body = R"({"data":{"items":[{"v":"12.5"},{"v":7}]},"up":true,
                                "obj":{"a":1},"text":"n/a","nan":"NaN","inf":"-Inf"})";
  // body is a column because some rows need their own: "  17 " is a whole JSON document picked by
  // the empty path, and text after a complete object makes the body invalid, so even "a" is not
  // found. In the "load" row the third extractor finds no number in "fast" and leaves 1234.
  const struct {
    const char* extractors;
    std::string body;
    Extracts expected;
  } cases[] = {
      {R"("none")", body, {}},
      {R"([{"name":"Count","kind":"header","header":"x-count"}])", body, {{"count", 1234}}},
      {R"([{"name":"padded","kind":"header","header":"X-Padded"}])", body, {{"padded", 42}}},
      {R"([{"name":"w","kind":"header","header":"X-Word"},
           {"name":"e","kind":"header","header":"X-Empty"},
           {"name":"m","kind":"header","header":"X-Missing"}])",
       body,
       {}},
      {R"([{"name":"Item Value","kind":"json_path","path":"data.items.0.v"},
           {"name":"second","kind":"json_path","path":".data.items.1.v."},
           {"name":"gone","kind":"json_path","path":"data.items.5.v"},
           {"name":"neg","kind":"json_path","path":"data.items.-1.v"}])",
       body,
       {{"item_value", 12.5}, {"second", 7}}},
      // Booleans, objects, arrays and texts that are not numbers give nothing; so do NaN and
      // infinities, which a push body could not carry.
      {R"([{"name":"a","kind":"json_path","path":"up"},
           {"name":"b","kind":"json_path","path":"obj"},
           {"name":"c","kind":"json_path","path":"data.items"},
           {"name":"d","kind":"json_path","path":"text"},
           {"name":"e","kind":"json_path","path":"nan"},
           {"name":"f","kind":"json_path","path":"inf"}])",
       body,
       {}},
      {R"([{"name":"v","kind":"json_path","path":""}])", "  17 ", {{"v", 17}}},
      {R"([{"name":"v","kind":"json_path","path":"a"}])", "not json", {}},
      {R"([{"name":"v","kind":"json_path","path":"a"}])", R"({"a":1} trailing)", {}},
      // The later extractor with the same slug wins when it has a number.
      {R"([{"name":"Load","kind":"json_path","path":"data.items.1.v"},
           {"name":"load","kind":"header","header":"X-Count"},
           {"name":"LOAD","kind":"header","header":"X-Word"}])",
       body,
       {{"load", 1234}}},
      {R"([{"kind":"header","header":"X-Count"}, {"name":"x","kind":"regex","path":"a"},
           "header", 3])",
       body,
       {{"probe", 1234}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(extractValues(json::parse(c.extractors), c.body, kResponseHeaders), c.expected)
        << c.extractors;
  }
}

// ---------------------------------------------------------------------------------------------
// Requests against a loopback server.

LoopbackAnswer Answer(int status, std::string body = "", std::string content_type = "text/plain") {
  LoopbackAnswer answer;
  answer.status = status;
  answer.body = std::move(body);
  answer.content_type = std::move(content_type);
  return answer;
}

LoopbackAnswer Redirect(std::string to) {
  LoopbackAnswer answer;
  answer.status = 302;
  answer.redirect_to = std::move(to);
  return answer;
}

LoopbackAnswer Delayed(milliseconds delay) {
  LoopbackAnswer answer;
  answer.delay = delay;
  return answer;
}

// gtest builds a new fixture for each test, so scripted answers and recorded requests do not carry
// over from one test to the next. Within one test they add up, which is why loops compare counts
// or take the last request.
class HttpProbeTest : public testing::Test {
 protected:
  ProbeOutcome Run(const json& config, milliseconds timeout = milliseconds(10'000)) {
    return runHTTP(never_.Token(), config, timeout, clock_);
  }
  json Config(const std::string& path, json more = json::object()) const {
    more["url"] = server_.Url(path);
    return more;
  }

  LoopbackServer server_;
  // No test cancels this source, so a run with its token ends by an answer, an error or the time
  // limit. Tests that stop a run make their own.
  platform::StopSource never_;
  SystemClock clock_;
};

TEST_F(HttpProbeTest, AnyStatusIsUpWithoutAssertions) {
  server_.Script("GET", "/fail", Answer(500, "broken"));
  const ProbeOutcome outcome = Run(Config("/fail"));
  EXPECT_TRUE(outcome.up) << outcome.error;
  EXPECT_EQ(outcome.httpStatus, 500);
  EXPECT_EQ(outcome.error, "");
  EXPECT_GT(outcome.latencyMs, 0);
  EXPECT_THAT(outcome.extracts, IsEmpty());
}

TEST_F(HttpProbeTest, EmptyOrBlankUrlFailsWithoutSending) {
  // A missing, a blank and a null url reach the same check, since null is read as an empty text
  // and blanks are trimmed first.
  for (const json& config : {json::object(), json{{"url", "  \t "}}, json{{"url", nullptr}}}) {
    const ProbeOutcome outcome = Run(config);
    EXPECT_FALSE(outcome.up);
    EXPECT_EQ(outcome.error, "empty url");
    EXPECT_EQ(outcome.latencyMs, 0);
    EXPECT_EQ(outcome.httpStatus, std::nullopt);
  }
}

TEST_F(HttpProbeTest, UrlIsTrimmedAndMustNameItsScheme) {
  server_.Script("GET", "/x", LoopbackAnswer{});
  EXPECT_TRUE(Run(json{{"url", "  " + server_.Url("/x") + "\n"}}).up);

  // Without a scheme the part before the colon is a host, which is neither a scheme nor a valid
  // first path segment, so parsing fails. With "//" in front the URL parses, and it is the later
  // check for a scheme that refuses it.
  const std::string schemeless = "127.0.0.1:" + std::to_string(server_.port()) + "/x";
  const ProbeOutcome outcome = Run(json{{"url", schemeless}});
  EXPECT_FALSE(outcome.up);
  EXPECT_EQ(outcome.error,
            "parse \"" + schemeless + "\": first path segment in URL cannot contain colon");
  EXPECT_EQ(outcome.httpStatus, std::nullopt);
  const ProbeOutcome relative = Run(json{{"url", "//" + schemeless}});
  EXPECT_EQ(relative.error, "Get \"//" + schemeless + "\": unsupported protocol scheme \"\"");
  EXPECT_EQ(server_.Requests().size(), 1u);
}

// The probe reads its URL as Go's net/url does and sends the request target Go would: a URL
// Go refuses makes the probe down with Go's parse error and sends nothing.
TEST_F(HttpProbeTest, UrlIsReadAndSentAsGoReadsAndSendsIt) {
  // Answers whatever target arrives, so a URL that should have been refused would show up as a
  // recorded request and an up outcome.
  server_.HandleOthers([](const orvo::testkit::RecordedRequest&) { return LoopbackAnswer{}; });
  // The length 17 is given to std::string because the text has a zero byte after "/ok", and a
  // plain literal would end there. Dot segments go out as written; a fragment is left out of the
  // target.
  const struct {
    std::string path;         // appended to the server's URL
    std::string sent_target;  // "" when nothing may be sent
    std::string error;        // after `parse "URL": `
  } cases[] = {
      {"/a b", "/a%20b", ""},
      {"/caf\u00e9?q=a+b", "/caf%C3%A9?q=a+b", ""},
      {"/a/../b/./c", "/a/../b/./c", ""},
      {"/p#frag", "/p", ""},
      {"/%zz", "", "invalid URL escape \"%zz\""},
      {std::string("/ok\0/../../secret", 17), "", "net/url: invalid control character in URL"},
      {"/a\nb", "", "net/url: invalid control character in URL"},
  };
  for (const auto& c : cases) {
    const std::string url = server_.Url(c.path);
    SCOPED_TRACE(url);
    // The server outlives the cases of this loop, so the count is taken before each run and
    // compared after it.
    const std::size_t before = server_.Requests().size();
    const ProbeOutcome outcome = Run(json{{"url", url}});
    const std::vector<orvo::testkit::RecordedRequest> seen = server_.Requests();
    if (c.sent_target.empty()) {
      EXPECT_FALSE(outcome.up);
      EXPECT_EQ(outcome.error, "parse " + unicode::GoQuote(url) + ": " + c.error);
      EXPECT_EQ(seen.size(), before);
    } else {
      EXPECT_TRUE(outcome.up) << outcome.error;
      ASSERT_EQ(seen.size(), before + 1);
      EXPECT_EQ(seen.back().target, c.sent_target);
    }
  }
}

TEST_F(HttpProbeTest, MethodIsUpperCasedAndBodySentWithItsLength) {
  // Different statuses for POST and GET let the outcome alone show which method the server saw.
  server_.Script("POST", "/submit", Answer(201));
  server_.Script("GET", "/submit", Answer(200));
  EXPECT_EQ(Run(Config("/submit", {{"method", "post"}, {"body", R"({"a":1})"}})).httpStatus, 201);
  EXPECT_EQ(Run(Config("/submit", {{"method", ""}})).httpStatus, 200);
  EXPECT_EQ(Run(Config("/submit")).httpStatus, 200);

  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].body, R"({"a":1})");
  EXPECT_EQ(requests[0].Header("Content-Length"), "7");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[2].method, "GET");
  EXPECT_EQ(requests[2].body, "");
}

TEST_F(HttpProbeTest, HeadersGoOutCanonicalWithOneValueAndFramingLeftToUrlAndBody) {
  server_.Script("GET", "/h", LoopbackAnswer{});
  // Values go through asString, so one million is written as 1e+06 and true as a word. "X-TWICE"
  // and "x-twice" have the same canonical name and must go out as one header. The last three names
  // belong to the framing and are given values that would be wrong for this request.
  const ProbeOutcome outcome = Run(Config("/h", {{"headers",
                                                  {{"x-custom-header", "Value Kept As Is"},
                                                   {"x-number", 1000000},
                                                   {"x-small", 0.5},
                                                   {"x-flag", true},
                                                   {"X-TWICE", "upper"},
                                                   {"x-twice", "lower"},
                                                   {"host", "evil.example"},
                                                   {"content-length", "999"},
                                                   {"transfer-encoding", "chunked"}}}}));
  ASSERT_TRUE(outcome.up) << outcome.error;
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& request = requests[0];
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  EXPECT_THAT(names, testing::IsSupersetOf(
                         {"X-Custom-Header", "X-Number", "X-Small", "X-Flag", "X-Twice"}));
  EXPECT_EQ(request.Header("X-Custom-Header"), "Value Kept As Is");
  EXPECT_EQ(request.Header("X-Number"), "1e+06");
  EXPECT_EQ(request.Header("X-Small"), "0.5");
  EXPECT_EQ(request.Header("X-Flag"), "true");
  EXPECT_EQ(std::count(names.begin(), names.end(), "X-Twice"), 1);
  // Host comes from the URL, and a GET without a body has no length or encoding to announce, so
  // the configured values must not appear.
  EXPECT_EQ(request.Header("Host"), "127.0.0.1:" + std::to_string(server_.port()));
  EXPECT_FALSE(request.HasHeader("Content-Length"));
  EXPECT_FALSE(request.HasHeader("Transfer-Encoding"));
}

TEST_F(HttpProbeTest, AuthenticationHeadersAsReceived) {
  server_.Script("GET", "/auth", LoopbackAnswer{});
  // A password may itself contain a colon; it is encoded unchanged after the separating one. The
  // bearer rows also configure an authorization header: a token replaces it, an empty token leaves
  // it.
  const struct {
    json auth;
    json headers;
    std::string expected;  // "" means no Authorization header
  } cases[] = {
      {{{"type", "basic"}, {"username", "ops"}, {"password", "s3cret:x"}},
       nullptr,
       "Basic b3BzOnMzY3JldDp4"},
      {{{"type", "Basic"}}, nullptr, "Basic Og=="},  // a lone colon, even with no credentials
      {{{"type", "BASIC"}, {"username", " u "}}, nullptr, "Basic IHUgOg=="},  // not trimmed
      {{{"type", "bearer"}, {"token", "abc.def"}},
       {{"authorization", "Token from headers"}},
       "Bearer abc.def"},
      {{{"type", "bearer"}, {"token", ""}},
       {{"authorization", "Token from headers"}},
       "Token from headers"},
      {{{"type", "digest"}, {"username", "u"}}, nullptr, ""},
      {"basic", nullptr, ""},  // auth that is not an object is ignored
  };
  for (const auto& c : cases) {
    json config = Config("/auth", {{"auth", c.auth}});
    if (!c.headers.is_null()) config["headers"] = c.headers;
    const ProbeOutcome outcome = Run(config);
    ASSERT_TRUE(outcome.up) << outcome.error;
    const auto requests = server_.Requests();
    // Requests pile up over the loop, so the last one belongs to this case. It is a reference into
    // requests, which must stay alive while it is read.
    const RecordedRequest& request = requests.back();
    EXPECT_EQ(request.Header("Authorization"), c.expected) << c.auth.dump();
    EXPECT_EQ(request.HasHeader("Authorization"), !c.expected.empty()) << c.auth.dump();
  }
}

TEST_F(HttpProbeTest, InvalidMethodOrHeaderFailsBeforeAnythingIsSent) {
  server_.HandleOthers([](const RecordedRequest&) { return LoopbackAnswer{}; });
  // A line break would end the header or the request line early, so the run fails and does not
  // send an altered value. The explicit length 8 keeps "byte" after the zero byte, where a plain
  // literal would end.
  const struct {
    json config;
    std::string error_part;
  } cases[] = {
      {{{"method", "GE T"}}, "net/http: invalid method \"GE T\""},
      {{{"method", "GET\r\nX-Injected: 1"}}, "invalid method"},
      {{{"headers", {{"X-Note", "line one\nline two"}}}}, "invalid header field value"},
      {{{"headers", {{"X-Note", "split\r\nX-Injected: 1"}}}}, "invalid header field value"},
      {{{"headers", {{"X-Note", std::string("nul\0byte", 8)}}}}, "invalid header field value"},
      {{{"headers", {{"X Note", "v"}}}}, "invalid header field name \"X Note\""},
      {{{"headers", {{"X:Note", "v"}}}}, "invalid header field name"},
  };
  for (const auto& c : cases) {
    json config = c.config;
    config["url"] = server_.Url("/anything");
    const ProbeOutcome outcome = Run(config);
    EXPECT_FALSE(outcome.up) << config.dump();
    EXPECT_THAT(outcome.error, HasSubstr(c.error_part)) << config.dump();
    EXPECT_EQ(outcome.httpStatus, std::nullopt);
  }
  EXPECT_THAT(server_.Requests(), IsEmpty());
}

// Tab is the one control character that HTTP permits inside a header value, so the refusal of
// control characters must leave it alone.
TEST_F(HttpProbeTest, TabInHeaderValueIsAllowed) {
  server_.Script("GET", "/tab", LoopbackAnswer{});
  EXPECT_TRUE(Run(Config("/tab", {{"headers", {{"X-Tabbed", "a\tb"}}}})).up);
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].Header("X-Tabbed"), "a\tb");
}

TEST_F(HttpProbeTest, FailedAssertionStillReportsStatusAndExtracts) {
  server_.Script("GET", "/status", [] {
    LoopbackAnswer answer =
        Answer(503, R"({"queue":{"depth":"41"}})", "application/json; charset=utf-8");
    answer.headers = {{"X-Backlog", " 17 "}};
    return answer;
  }());
  // Both assertions would fail: 503 is not listed, and the received content type has a charset.
  // The outcome carries the error of the first.
  const json config = Config(
      "/status",
      {{"assertions",
        {{{"kind", "status_in"}, {"values", {200, 204}}},
         {{"kind", "header_equals"}, {"header", "content-type"}, {"value", "application/json"}}}},
       {"extractors",
        {{{"name", "Queue Depth"}, {"kind", "json_path"}, {"path", "queue.depth"}},
         {{"name", "backlog"}, {"kind", "header"}, {"header", "x-backlog"}}}}});
  const ProbeOutcome outcome = Run(config);
  EXPECT_FALSE(outcome.up);
  EXPECT_EQ(outcome.error, "status 503 not allowed");
  EXPECT_EQ(outcome.httpStatus, 503);
  // Depth arrives as the text "41" and the header as " 17 ", and both become numbers. The order is
  // that of the slugs, not of the extractors.
  EXPECT_THAT(outcome.extracts, ElementsAre(Pair("backlog", 17), Pair("queue_depth", 41)));
  EXPECT_GT(outcome.latencyMs, 0);
}

TEST_F(HttpProbeTest, HeaderAndBodyAssertionsOnTheReceivedResponse) {
  server_.Script("GET", "/json",
                 Answer(200, R"({"status":"healthy"})", "application/json; charset=utf-8"));
  const auto check = [&](const json& assertions) {
    return Run(Config("/json", {{"assertions", assertions}})).error;
  };
  EXPECT_EQ(
      check(
          {{{"kind", "header_equals"}, {"header", "content-type"}, {"value", "application/json"}}}),
      "header content-type mismatch");
  EXPECT_EQ(check({{{"kind", "header_equals"},
                    {"header", "Content-Type"},
                    {"value", "application/json; charset=utf-8"}},
                   {{"kind", "body_contains"}, {"value", "\"healthy\""}}}),
            "");
  EXPECT_EQ(check({{{"kind", "body_contains"}, {"value", "Healthy"}}}),
            "body does not contain expected text");
}

TEST_F(HttpProbeTest, CompressedBodyIsJudgedDecompressed) {
  // The 4000 repeated letters compress well, and the text searched for sits at the very end, so
  // finding it shows that the body was decompressed to its last byte.
  const std::string body = R"({"count":5,"pad":")" + std::string(4000, 'z') + "\"}";
  server_.Script("GET", "/gz", [&body] {
    LoopbackAnswer answer = Answer(200, body, "application/json");
    answer.compress = true;
    return answer;
  }());
  const ProbeOutcome outcome = Run(Config(
      "/gz", {{"assertions", {{{"kind", "body_contains"}, {"value", "zzzz\"}"}}}},
              {"extractors", {{{"name", "count"}, {"kind", "json_path"}, {"path", "count"}}}}}));
  EXPECT_TRUE(outcome.up) << outcome.error;
  EXPECT_THAT(outcome.extracts, ElementsAre(Pair("count", 5)));
}

TEST_F(HttpProbeTest, BodyIsJudgedOnItsFirstTwoMebibytes) {
  // This is 2 * 1024 * 1024 written as a number rather than taken from kMaxProbeBodyBytes, so a
  // change of that constant makes the test fail. At /edge the word fills the last 6 bytes within
  // the limit; at /beyond it starts one byte later and its final letter is cut off.
  const std::size_t limit = 2'097'152;
  server_.Script("GET", "/edge", Answer(200, std::string(limit - 6, 'a') + "NEEDLE"));
  server_.Script("GET", "/beyond", Answer(200, std::string(limit - 5, 'a') + "NEEDLE" + "tail"));
  const json assertion = {{{"kind", "body_contains"}, {"value", "NEEDLE"}}};
  const ProbeOutcome edge = Run(Config("/edge", {{"assertions", assertion}}));
  EXPECT_TRUE(edge.up) << edge.error;
  const ProbeOutcome beyond = Run(Config("/beyond", {{"assertions", assertion}}));
  EXPECT_FALSE(beyond.up);
  EXPECT_EQ(beyond.error, "body does not contain expected text");
  EXPECT_EQ(beyond.httpStatus, 200);
}

TEST_F(HttpProbeTest, CertificateIsVerifiedUnlessTlsVerifyIsFalse) {
  if (!LoopbackServer::ServesHttps()) GTEST_SKIP() << "this build has no TLS loopback server";
  LoopbackServer tls(LoopbackServer::Scheme::kHttps);
  tls.Script("GET", "/secure", Answer(200, "secret"));
  json config = {{"url", tls.Url("/secure")}};

  // tls_verify is missing here, and verification is on by default. It fails before a response
  // exists, so there is no status.
  const ProbeOutcome verified = Run(config);
  EXPECT_FALSE(verified.up);
  EXPECT_THAT(verified.error, HasSubstr("certificate"));
  EXPECT_EQ(verified.httpStatus, std::nullopt);

  // A value that asBool reads as false turns verification off, including an explicit null and the
  // text "no", which is merely not a true word.
  for (const json& off : {json(false), json("false"), json(0), json(nullptr), json("no")}) {
    config["tls_verify"] = off;
    const ProbeOutcome outcome = Run(config);
    EXPECT_TRUE(outcome.up) << off.dump() << ": " << outcome.error;
    EXPECT_EQ(outcome.httpStatus, 200);
  }
  for (const json& on : {json(true), json("TRUE"), json(1)}) {
    config["tls_verify"] = on;
    EXPECT_FALSE(Run(config).up) << on.dump();
  }
}

TEST_F(HttpProbeTest, SlowServerHitsTheTimeLimit) {
  // The server waits 5 seconds against a limit of 300 ms. The bounds below are loose for timer
  // error and busy machines: 250 ms allows a slightly early stop, and 2 seconds is still far from
  // the answer.
  server_.Script("GET", "/slow", Delayed(milliseconds(5'000)));
  const auto started = SteadyClock::now();
  const ProbeOutcome outcome = Run(Config("/slow"), milliseconds(300));
  const auto elapsed = SteadyClock::now() - started;
  EXPECT_FALSE(outcome.up);
  EXPECT_THAT(outcome.error, HasSubstr("Client.Timeout"));
  EXPECT_EQ(shortProbeError(outcome.error), "timeout");
  EXPECT_EQ(outcome.httpStatus, std::nullopt);
  EXPECT_GE(outcome.latencyMs, 250);  // the time spent before giving up
  EXPECT_LT(elapsed, milliseconds(2'000));
}

TEST_F(HttpProbeTest, LatencyEndsAtTheHeadersAndAStalledBodyIsJudgedAsFarAsItCame) {
  server_.Script("GET", "/stall", [] {
    LoopbackAnswer answer = Answer(200, "ready-and-done");
    answer.stall_body = milliseconds(5'000);
    return answer;
  }());
  const auto started = SteadyClock::now();
  // The assertion looks for the body without its last letter, so it can hold although the end of
  // the body has not arrived when the 700 ms run out.
  const ProbeOutcome outcome = Run(
      Config("/stall", {{"assertions", {{{"kind", "body_contains"}, {"value", "ready-and-don"}}}}}),
      milliseconds(700));
  const auto elapsed = SteadyClock::now() - started;
  // The headers came at once; the body read then hit the limit, which is not a failure.
  EXPECT_TRUE(outcome.up) << outcome.error;
  EXPECT_EQ(outcome.httpStatus, 200);
  // Latency under 500 ms with at least 600 ms spent in total shows that waiting for the body is
  // not counted.
  EXPECT_LT(outcome.latencyMs, 500);
  EXPECT_GE(elapsed, milliseconds(600));
  EXPECT_LT(elapsed, milliseconds(3'000));
}

// As Go's client: ten requests in all.
TEST_F(HttpProbeTest, RedirectsAreFollowedUpToTenRequests) {
  // Builds the chain /hop1 to /hop11, each pointing to the next and the last to /final. The
  // starting point sets the length of the run.
  for (int hop = 1; hop <= 11; ++hop) {
    const std::string next = hop == 11 ? "/final" : "/hop" + std::to_string(hop + 1);
    server_.Script("GET", "/hop" + std::to_string(hop), Redirect(server_.Url(next)));
  }
  server_.Script("GET", "/final", Answer(200, "arrived"));
  const json assertion = {{{"kind", "body_contains"}, {"value", "arrived"}}};

  // /hop3 to /hop11 are nine requests and /final is the tenth, so this still arrives.
  const ProbeOutcome ten = Run(Config("/hop3", {{"assertions", assertion}}));
  EXPECT_TRUE(ten.up) << ten.error;
  EXPECT_EQ(ten.httpStatus, 200);

  // From /hop2 the final page would be the eleventh request. The tenth redirect is refused, and a
  // refused redirect is an error with no status, not a 302 to be judged.
  const ProbeOutcome eleven = Run(Config("/hop2", {{"assertions", assertion}}));
  EXPECT_FALSE(eleven.up);
  EXPECT_THAT(eleven.error, HasSubstr("stopped after 10 redirects"));
  EXPECT_EQ(eleven.httpStatus, std::nullopt);
}

TEST_F(HttpProbeTest, RedirectToAnotherSchemeIsRefused) {
  // The scheme check applies to redirect targets too, not just to the configured URL; the 302 that
  // was received is not reported as a status.
  for (const std::string target : {"file:///etc/hostname", "ftp://127.0.0.1/x", "gopher://h/"}) {
    server_.Script("GET", "/away", Redirect(target));
    const ProbeOutcome outcome = Run(Config("/away"));
    EXPECT_FALSE(outcome.up) << target;
    EXPECT_THAT(outcome.error, HasSubstr("unsupported protocol scheme")) << target;
    EXPECT_EQ(outcome.httpStatus, std::nullopt) << target;
  }
}

TEST_F(HttpProbeTest, EveryRunUsesAConnectionOfItsOwn) {
  server_.Script("GET", "/again", LoopbackAnswer{});
  ASSERT_TRUE(Run(Config("/again")).up);
  ASSERT_TRUE(Run(Config("/again")).up);
  const auto requests = server_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Different client ports mean two connections; a reused one would show the same port twice.
  EXPECT_NE(requests[0].remote_port, requests[1].remote_port);
}

TEST_F(HttpProbeTest, StopEndsASlowRequestAtOnce) {
  // The answer would take 8 seconds and the limit is 10, so a cancelled run that ends within 1
  // second was ended by the stop sent after 200 ms.
  server_.Script("GET", "/hang", Delayed(milliseconds(8'000)));
  platform::StopSource stop;
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(milliseconds(200));
    stop.Cancel();
  });
  const auto started = SteadyClock::now();
  const ProbeOutcome outcome = runHTTP(stop.Token(), Config("/hang"), milliseconds(10'000), clock_);
  const auto elapsed = SteadyClock::now() - started;
  // Joined before the checks: a std::thread that is still joinable when destroyed ends the
  // process, and the thread uses stop by reference.
  stopper.join();
  EXPECT_FALSE(outcome.up);
  EXPECT_THAT(outcome.error, HasSubstr("context canceled"));
  EXPECT_EQ(outcome.httpStatus, std::nullopt);
  EXPECT_GE(elapsed, milliseconds(150));
  EXPECT_LT(elapsed, milliseconds(1'000));
}

TEST_F(HttpProbeTest, StoppedAgentRunsNoRequest) {
  server_.Script("GET", "/x", LoopbackAnswer{});
  platform::StopSource stop;
  // Cancelled before the run starts, the token gives the same error text as a stop in the middle,
  // but the server sees nothing.
  stop.Cancel();
  const ProbeOutcome outcome = runHTTP(stop.Token(), Config("/x"), milliseconds(10'000), clock_);
  EXPECT_FALSE(outcome.up);
  EXPECT_THAT(outcome.error, HasSubstr("context canceled"));
  EXPECT_THAT(server_.Requests(), IsEmpty());
}

// The whole road: definitions from a directives array, a collection, readings and acks.
TEST_F(HttpProbeTest, RunnerTurnsAnHttpRunIntoReadingsAndAnAck) {
  server_.Script("GET", "/metrics", Answer(503, R"({"jobs":{"waiting":3}})", "application/json"));
  // The fake runner records process starts; an HTTP probe must make none, which the last check
  // confirms.
  testkit::FakeProcessRunner processes;
  testkit::FakeClock fake_clock;
  Runner runner = NewRunner(processes, fake_clock);
  // The type is lower-cased by ParseDefinitions, the missing interval becomes 5, and both names
  // turn into slugs in the keys: "Job Queue" to job_queue and "waiting-jobs" to waiting_jobs.
  runner.Sync(ParseDefinitions(json::array(
      {{{"id", 31},
        {"name", "Job Queue"},
        {"probe_type", "HTTP"},
        {"timeout_sec", 5},
        {"config",
         {{"url", server_.Url("/metrics")},
          {"assertions", {{{"kind", "status_in"}, {"values", {200}}}}},
          {"extractors",
           {{{"name", "waiting-jobs"}, {"kind", "json_path"}, {"path", "jobs.waiting"}}}}}}}})));
  const Collection collection = runner.Collect(never_.Token());
  std::vector<std::string> keys;
  for (const auto& reading : collection.readings) keys.push_back(reading.Key);
  EXPECT_THAT(keys,
              ElementsAre("probe.job_queue.up", "probe.job_queue.latency_ms",
                          "probe.job_queue.http_status", "probe.job_queue.extract.waiting_jobs"));
  ASSERT_EQ(collection.readings.size(), 4u);
  EXPECT_EQ(collection.readings[0].Value, 0.0);
  EXPECT_EQ(collection.readings[0].ValueText, "status 503 not allowed");
  // A failed run keeps its latency reading but without a value, while status and extracts still
  // have theirs.
  EXPECT_EQ(collection.readings[1].Value, std::nullopt);
  EXPECT_EQ(collection.readings[2].Value, 503.0);
  EXPECT_EQ(collection.readings[3].Value, 3.0);
  ASSERT_EQ(collection.acks.size(), 1u);
  EXPECT_EQ(collection.acks[0].ID, 31);
  EXPECT_FALSE(collection.acks[0].OK);
  EXPECT_EQ(collection.acks[0].Error, "status 503 not allowed");
  EXPECT_THAT(processes.specs, IsEmpty()) << "no process expected";
}

}  // namespace
}  // namespace orvo::probes
