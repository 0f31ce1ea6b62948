#include "encoding/directives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "encoding/answer.h"
#include "testing/answer_shapes.h"
#include "testing/counting_new.h"  // this test program counts its allocations

namespace orvo::encoding {
namespace {

using Json = nlohmann::json;
namespace counting_new = orvo::testkit::counting_new;

using testkit::Fill;
using testkit::kAnswerLimit;
using testkit::Members;
using testkit::Repeat;

// The worst shapes of a 16 MiB answer for a reader that holds what it reads: a value made of
// many tiny values, nested to the depth limit, or one long string. Each is a JSON value.
struct Shape {
  const char* name;
  std::function<std::string(std::string_view prefix, std::string_view suffix)> make;
};

const std::vector<Shape>& WorstShapes() {
  static const std::vector<Shape> shapes = {
      {"numbers",
       [](auto p, auto s) {
         return Fill(std::string(p) + "[", "1", std::string("]") += s, kAnswerLimit);
       }},
      {"empty arrays",
       [](auto p, auto s) {
         return Fill(std::string(p) + "[", "[]", std::string("]") += s, kAnswerLimit);
       }},
      {"empty objects",
       [](auto p, auto s) {
         return Fill(std::string(p) + "[", "{}", std::string("]") += s, kAnswerLimit);
       }},
      {"empty strings",
       [](auto p, auto s) {
         return Fill(std::string(p) + "[", "\"\"", std::string("]") += s, kAnswerLimit);
       }},
      {"short members",
       [](auto p, auto s) {
         return Members(std::string(p) + "{", std::string("}") += s, kAnswerLimit);
       }},
      // 9,990 levels inside the answer's own few, repeated.
      {"depth 9,990",
       [](auto p, auto s) {
         return Fill(std::string(p) + "[", Repeat("[", 9990) + Repeat("]", 9990),
                     std::string("]") += s, kAnswerLimit);
       }},
      {"long string",
       [](auto p, auto s) {
         return std::string(p) + "\"" + std::string(kAnswerLimit - 128, 'x') + "\"" +
                std::string(s);
       }},
      {"long string of bytes that are not UTF-8",
       [](auto p, auto s) {
         return std::string(p) + "\"" + std::string(kAnswerLimit - 128, '\xff') + "\"" +
                std::string(s);
       }},
  };
  return shapes;
}

// Peak bytes allocated while reading `text` (the result included while it lives), and the result.
std::size_t PeakOfReading(const std::string& text, Result<Json>& read) {
  return counting_new::PeakBytesOf([&] { read = ReadDirectives(text); });
}

TEST(ReadDirectivesTest, AnswersOfTheIssueAreReadWithTheirDirective) {
  // 4.4 MB of ones under a member the agent ignores.
  const std::string ones = Fill(R"({"poll_interval_sec":45,"x":[)", "1", "]}", 4'400'000);
  const auto read_ones = ReadDirectives(ones);
  ASSERT_TRUE(read_ones.ok()) << read_ones.error().message;
  EXPECT_EQ(*read_ones, Json::parse(R"({"poll_interval_sec":45.0})"));

  // 9 MB of about 95,000 small objects under an ignored member, a script beside them.
  const std::string objects = Fill(
      R"({"x":[)",
      R"({"id":12345,"name":"item-000","tags":["a","b","c"],"value":1.5,"on":true,"note":"a note"})",
      R"(],"scripts":[{"name":"uptime","command":"uptime","run_now":true}]})", 9'000'000);
  const auto read_objects = ReadDirectives(objects);
  ASSERT_TRUE(read_objects.ok()) << read_objects.error().message;
  EXPECT_EQ(*read_objects,
            Json::parse(R"({"scripts":[{"name":"uptime","command":"uptime","run_now":true}]})"));
}

// What the agent does not read is checked and dropped as it is read: whatever its shape and
// wherever it stands, it is not held. (What may be spent on it is 8 times the answer; none of
// these spends more than the reader's small state.)
TEST(ReadDirectivesTest, WhatTheAgentIgnoresIsCheckedButNotHeld) {
  if (!counting_new::Available()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  // Where the shape stands, and what the agent reads beside it, which must be kept.
  const struct {
    const char* prefix;
    const char* suffix;
    Json kept;
  } places[] = {
      {R"({"x":)", R"(,"poll_interval_sec":60})", Json::parse(R"({"poll_interval_sec":60.0})")},
      // Elements of the lists that no reader acts on.
      {R"({"scripts":[)", "]}", Json::parse(R"({"scripts":[]})")},
      {R"({"probes":[{"name":"p","probe_type":"icmp"},)", "]}",
       Json::parse(R"({"probes":[{"name":"p","probe_type":"icmp"}]})")},
      // Members no reader looks at, inside elements that are kept.
      {R"({"scp_deploy":[{"rel_path":"a","x":)", "}]}",
       Json::parse(R"({"scp_deploy":[{"rel_path":"a"}]})")},
      {R"({"scripts":[{"command":"c","run_now":true,"x":)", "}]}",
       Json::parse(R"({"scripts":[{"command":"c","run_now":true}]})")},
      {R"({"probes":[{"name":"p","probe_type":"http","config":{"url":"u","x":)", "}}]}",
       Json::parse(R"({"probes":[{"name":"p","probe_type":"http","config":{"url":"u"}}]})")},
  };
  constexpr std::size_t kReaderState = 1u << 20;
  for (const auto& place : places) {
    for (const Shape& shape : WorstShapes()) {
      SCOPED_TRACE(std::string(place.prefix) + " " + shape.name);
      const std::string text = shape.make(place.prefix, place.suffix);
      ASSERT_GT(text.size(), kAnswerLimit - 32768);
      ASSERT_LE(text.size(), kAnswerLimit);
      Result<Json> read = Error{"not read"};
      const std::size_t peak = PeakOfReading(text, read);
      ASSERT_TRUE(read.ok()) << read.error().message;
      EXPECT_EQ(*read, place.kept);
      EXPECT_LE(peak, kReaderState);
    }
  }
  // The shape as "scp_deploy" itself: the elements that are not objects are only counted (the
  // objects are acknowledged, so they are kept: see below).
  for (const Shape& shape : WorstShapes()) {
    if (std::string_view(shape.name) == "empty objects") continue;
    SCOPED_TRACE(std::string("scp_deploy: ") + shape.name);
    const std::string prefix = R"({"scp_deploy":)";
    const std::string text = shape.make(prefix, "}");
    Result<Json> read = Error{"not read"};
    const std::size_t peak = PeakOfReading(text, read);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_LE(peak, kReaderState);
    if (text[prefix.size()] != '[') {
      EXPECT_EQ(*read, Json::object());  // not an array: not read at all
      continue;
    }
    // These shapes have commas only between the array's elements.
    const auto elements = static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    const Json& kept = read->at("scp_deploy");
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_EQ(ElementCount(kept), elements);
  }
}

// What the agent must keep is held once, in the form its readers take: a string as the
// string, a value read as text as that text, an element as a JSON object of its read members.
TEST(ReadDirectivesTest, WhatTheAgentKeepsIsHeldCompactly) {
  if (!counting_new::Available()) GTEST_SKIP() << "allocations are not counted under sanitizers";
  const std::string long_text(kAnswerLimit - 128, 'x');
  const struct {
    const char* name;
    std::string text;
    double bound;  // peak bytes per byte of the answer
  } cases[] = {
      {"a file's content",
       R"({"scp_deploy":[{"rel_path":"f","content_b64":")" + long_text + "\"}]}", 1.1},
      {"a script's command", R"({"scripts":[{"command":")" + long_text + R"(","run_now":true}]})",
       1.1},
      {"a probe's body",
       R"({"probes":[{"name":"p","probe_type":"http","config":{"body":")" + long_text + "\"}}]}",
       1.1},
      // Objects and arrays read as text (asString) are held as that text: ones as "1.0"; the
      // members of an object are sorted on the way through a record of their places.
      {"a probe's name of numbers",
       Fill(R"({"probes":[{"probe_type":"icmp","name":[)", "1", "]}]}", kAnswerLimit), 2.1},
      {"a probe's name of members",
       Members(R"({"probes":[{"probe_type":"icmp","name":{"~":0,)", "}}]}", kAnswerLimit), 6},
      // The values of "status_in" are whole numbers compared with the status: each is kept once.
      {"status values",
       Fill(
           R"({"probes":[{"name":"p","probe_type":"http","config":{"assertions":[{"kind":"status_in","values":[)",
           "200", "]}]}}]}", kAnswerLimit),
       0.01},
      // Elements are the readers' JSON objects: about 320 bytes for the smallest script or
      // probe that can run (31 and 33 bytes of answer), 150 for a header (10 bytes).
      {"runnable scripts",
       Fill(R"({"scripts":[)", R"({"command":"x","run_now":true})", "]}", kAnswerLimit), 11},
      {"accepted probes",
       Fill(R"({"probes":[)", R"({"name":"a","probe_type":"icmp"})", "]}", kAnswerLimit), 11},
      {"headers",
       Members(R"({"probes":[{"name":"p","probe_type":"http","config":{"headers":{)", "}}}]}",
               kAnswerLimit),
       11},
      // An empty object the deployer reads costs 80 bytes (3 of answer); the limit on the
      // items one answer may hand over keeps 5.6 million of them to 8 MB.
      {"empty deployment items", Fill(R"({"scp_deploy":[)", "{}", "]}", kAnswerLimit), 0.6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Result<Json> read = Error{"not read"};
    const std::size_t peak = PeakOfReading(c.text, read);
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_LE(static_cast<double>(peak), c.bound * static_cast<double>(c.text.size()));
  }
}

// Errors come in Go's words whatever came before them, and finding them costs at most 8 times
// the answer.
TEST(ReadDirectivesTest, LargeMalformedAnswersGetGoErrorTexts) {
  // 4 MiB of empty arrays are more than the whole value's budget allowed.
  const std::string ignored = Fill(R"({"x":[)", "[]", "]", kAnswerLimit / 4);
  const std::string bytes(kAnswerLimit / 4, '\xff');
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {ignored + R"(,"a":tru})", "invalid character '}' in literal"},
      {ignored + R"(,"a":1e400})",
       "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {ignored + R"(,"a":"\q"})", "invalid character 'q' in string escape code"},
      {ignored + R"(,"a":[1 2]})", "invalid character '2' after array element"},
      {ignored + R"(,"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {ignored + R"(,"a":1} x)", "invalid character 'x' after top-level value"},
      {ignored + R"(,"a":")", "unexpected end of JSON input"},
      {ignored + R"(,"a":)" + Repeat("[", 10000), "invalid character '[' exceeded max depth"},
      {R"({"x":")" + bytes + R"(\u12G4"})",
       "invalid character 'G' in \\u hexadecimal character escape"},
      {R"({"x":")" + bytes + R"(" "y":1})", "invalid character '\"' after object key:value pair"},
      {"[" + ignored.substr(5) + "]",
       "json: cannot unmarshal array into Go value of type map[string]interface {}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Result<Json> read = Json();
    const std::size_t peak = PeakOfReading(c.text, read);
    ASSERT_FALSE(read.ok()) << read->dump().substr(0, 200);
    EXPECT_EQ(read.error().message, c.error);
    if (counting_new::Available()) {
      EXPECT_LE(peak, 8 * c.text.size());
    }
  }
}

TEST(ReadDirectivesTest, KeepsWhatEachReaderReadsAndNothingElse) {
  const struct {
    const char* rule;
    const char* answer;
    const char* kept;
  } cases[] = {
      {"intervals only as numbers; the last of equal names decides, even when it is not kept",
       R"({"poll_interval_sec":"60","network_poll_interval_sec":5,"network_poll_interval_sec":null,)"
       R"("heartbeat_interval_sec":0,"extra":{"poll_interval_sec":30}})",
       R"({"heartbeat_interval_sec":0.0})"},
      {"the envelope's members as strings", R"({"v":"v1","n":1,"c":"abc"})",
       R"({"c":"abc","v":"v1"})"},
      {"lists only as arrays", R"({"scp_deploy":{},"scripts":null,"probes":"[]"})", "{}"},
      {"a deployment item keeps what deployOne reads, as it reads it",
       R"({"scp_deploy":[{"deployment_id":"7","rel_path":12,"content_b64":null,"executable":false,)"
       R"("mode":"0755"},{"deployment_id":7.9,"rel_path":true,"content_b64":"eA==","executable":true}]})",
       R"({"scp_deploy":[{"rel_path":12.0},{"deployment_id":7.9,"rel_path":true,"content_b64":"eA==",)"
       R"("executable":true}]})"},
      {"elements of scp_deploy that are not objects are only counted",
       R"({"scp_deploy":[1,{"rel_path":"a"},"b",[{"rel_path":"c"}],null]})",
       R"({"scp_deploy":[{"rel_path":"a"},{"bytes":[],"subtype":4}]})"},
      {"scripts that never run are dropped, the others keep their read members",
       R"({"scripts":[{"name":"no command","interval_sec":60},{"command":"","run_now":true},)"
       R"({"command":"c","interval_sec":0.9},{"command":"c","run_now":false,"interval_sec":-5},)"
       R"({"name":"n","command":"c","run_now":"true","interval_sec":1,"timeout_sec":"9",)"
       R"("output_type":1},{"command":"d","run_now":true},7]})",
       R"({"scripts":[{"name":"n","command":"c","interval_sec":1.0},{"command":"d","run_now":true}]})"},
      {"probes ParseDefinitions drops are dropped",
       R"({"probes":[{"probe_type":"icmp"},{"name":null,"probe_type":"icmp"},{"name":"a","probe_type":"tcp"},)"
       R"({"name":"b","probe_type":5},{"name":"c"},"d",{"name":0,"probe_type":"HTTP"}]})",
       R"({"probes":[{"name":0.0,"probe_type":"HTTP"}]})"},
      {"a probe keeps its members as asFloat, asBool and asString read them",
       R"({"probes":[{"name":"p","probe_type":"icmp","id":"12","interval_sec":[],"timeout_sec":1.5,)"
       R"("run_pending":"TRUE"},{"name":"q","probe_type":"icmp","run_pending":"yes","config":{}},)"
       R"({"name":{"z":[1,{"b":2,"a":"\u00e9"}],"a":null,"a":false},"probe_type":"icmp",)"
       R"("config":{"target":["h",1e21],"tcp_fallback_port":"80","prefer_icmp":null,"x":1}}]})",
       R"({"probes":[{"name":"p","probe_type":"icmp","id":"12","timeout_sec":1.5,"run_pending":true},)"
       R"({"name":"q","probe_type":"icmp"},)"
       R"({"name":"{\"a\":false,\"z\":[1.0,{\"a\":\"\u00e9\",\"b\":2.0}]}","probe_type":"icmp",)"
       R"("config":{"target":"[\"h\",1e+21]","tcp_fallback_port":"80","prefer_icmp":false}}]})"},
      {"an HTTP probe's configuration keeps what runHTTP reads",
       R"({"probes":[{"name":"h","probe_type":"http","config":{"url":"http://x/","method":"post",)"
       R"("body":{"k":[1]},"tls_verify":"0","headers":{"A":null,"B":2,"C":{"d":1}},)"
       R"("auth":{"type":"Basic","username":"u","password":null,"x":1},)"
       R"("assertions":[{"kind":"status_in","values":[200.9,"204",null,200,{}]},)"
       R"({"kind":"status_in","values":[]},{"kind":"body_contains","value":""},)"
       R"({"kind":"header_equals","header":"H"},{"kind":"other","value":"v"},1],)"
       R"("extractors":[{"kind":"json_path","name":"n","path":"a.0","x":1},{"kind":"xpath"},2]}}]})",
       R"({"probes":[{"name":"h","probe_type":"http","config":{"url":"http://x/","method":"post",)"
       R"("body":"{\"k\":[1.0]}","tls_verify":false,"headers":{"A":null,"B":2.0,"C":"{\"d\":1.0}"},)"
       R"("auth":{"type":"Basic","username":"u"},)"
       R"("assertions":[{"kind":"status_in","values":[0.0,200.0,204.0]},)"
       R"({"kind":"header_equals","header":"H"}],)"
       R"("extractors":[{"kind":"json_path","name":"n","path":"a.0"}]}}]})"},
      {"configuration parts that do nothing are dropped",
       R"({"probes":[{"name":"h","probe_type":"http","config":{"headers":{},"auth":{"type":"digest"},)"
       R"("assertions":[{"kind":"body_contains"}],"extractors":[]}}]})",
       R"({"probes":[{"name":"h","probe_type":"http"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    const auto read = ReadDirectives(c.answer);
    ASSERT_TRUE(read.ok()) << read.error().message;
    // Compared as written: the count of folded elements writes as {"bytes":[],"subtype":N}.
    EXPECT_EQ(read->dump(), Json::parse(c.kept).dump());
  }
  // The count of a folded array is its number of elements in the answer.
  const auto counted = ReadDirectives(R"({"scp_deploy":[1,{},"b",[],null,{}]})");
  ASSERT_TRUE(counted.ok());
  EXPECT_EQ(ElementCount((*counted)["scp_deploy"]), 6u);
  EXPECT_EQ(ElementCount(Json::parse("[1,2]")), 2u);
  EXPECT_EQ(ElementCount(Json::parse("{}")), 0u);
  EXPECT_EQ(ElementsOverLimit((*counted)["scp_deploy"]), 0u);
}

TEST(ReadDirectivesTest, EachListKeepsAtMostTheLimitOfWhatItsReaderActsOn) {
  const std::size_t limit = kListItemLimit;
  const struct {
    const char* list;
    std::string acted_on;        // an element the agent acts on
    std::string passed_over;     // one it does not act on, or does not keep
    std::size_t counted_beside;  // passed-over elements ElementCount still counts
  } cases[] = {
      {"scp_deploy", R"({"rel_path":"a"})", "0", 3},
      {"scripts", R"({"command":"x","run_now":true})", R"({"command":"x"})", 0},
      {"probes", R"({"name":"a","probe_type":"icmp"})", R"({"name":"a"})", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // Passed-over elements before, between and after, which the limit does not count.
    std::string answer = std::string(R"({")") + c.list + R"(":[)" + c.passed_over;
    for (std::size_t i = 0; i < limit + 2; ++i) {
      answer += "," + c.acted_on;
      if (i == limit / 2) answer += "," + c.passed_over;
    }
    answer += "," + c.passed_over + "]}";
    const auto read = ReadDirectives(answer);
    ASSERT_TRUE(read.ok()) << read.error().message;
    const Json& kept = read->at(c.list);
    ASSERT_EQ(kept.size(), limit + 1);  // the first `limit` elements acted on, and the count
    EXPECT_TRUE(kept[limit - 1].is_object()) << kept[limit - 1].dump();
    EXPECT_EQ(ElementsOverLimit(kept), 2u);
    EXPECT_EQ(ElementCount(kept), limit + 2 + c.counted_beside);
  }
  // At the limit nothing is over it.
  std::string answer = R"({"scp_deploy":[{})";
  for (std::size_t i = 1; i < limit; ++i) answer += ",{}";
  const auto read = ReadDirectives(answer + "]}");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->at("scp_deploy").size(), limit);
  EXPECT_EQ(ElementsOverLimit(read->at("scp_deploy")), 0u);
}

}  // namespace
}  // namespace orvo::encoding
