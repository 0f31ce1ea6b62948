#include "encoding/answer.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::encoding {
namespace {

using Json = nlohmann::json;

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

// An object whose member "a" holds arrays nested `levels` deep, so the whole answer has
// levels + 1 levels.
std::string NestedInObject(std::size_t levels) {
  return "{\"a\":" + Repeat("[", levels) + Repeat("]", levels) + "}";
}

std::string ErrorOf(std::string_view text) {
  const auto result = ReadAnswer(text);
  return result.ok() ? "no error, read " + result->dump() : result.error().message;
}

TEST(ReadAnswerTest, ReadsDirectivesWithNumbersAsDoubles) {
  const auto result = ReadAnswer(
      R"({"poll_interval_sec":60,"network_poll_interval_sec":60.0,"big":18446744073709551615,)"
      R"("neg":-7,"tiny":1e-400,"scripts":[{"name":"x","run_now":true}],"probes":null})");
  ASSERT_TRUE(result.ok()) << result.error().message;
  const Json& answer = *result;
  EXPECT_TRUE(answer["poll_interval_sec"].is_number_float());
  EXPECT_EQ(answer["poll_interval_sec"].get<double>(), 60.0);
  EXPECT_EQ(answer["poll_interval_sec"], answer["network_poll_interval_sec"]);
  EXPECT_EQ(answer["big"].get<double>(), 18446744073709551616.0);
  EXPECT_EQ(answer["neg"].get<double>(), -7.0);
  EXPECT_EQ(answer["tiny"].get<double>(), 0.0);
  EXPECT_EQ(answer["scripts"][0]["name"], "x");
  EXPECT_EQ(answer["scripts"][0]["run_now"], true);
  EXPECT_TRUE(answer["probes"].is_null());
}

TEST(ReadAnswerTest, DuplicateKeyLastOneWins) {
  const auto result = ReadAnswer(R"({"a":1,"b":2,"a":{"c":3}})");
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, Json::parse(R"({"a":{"c":3},"b":2})"));
}

TEST(ReadAnswerTest, NullIsAnEmptyObject) {
  for (const char* text : {"null", " null\r\n", "{}"}) {
    const auto result = ReadAnswer(text);
    ASSERT_TRUE(result.ok()) << text << ": " << result.error().message;
    EXPECT_TRUE(result->is_object()) << text;
    EXPECT_TRUE(result->empty()) << text;
  }
}

TEST(ReadAnswerTest, TopLevelOtherThanObjectIsRefused) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"[{\"poll_interval_sec\":5}]",
       "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {"\"v1\"", "json: cannot unmarshal string into Go value of type map[string]interface {}"},
      {"42", "json: cannot unmarshal number into Go value of type map[string]interface {}"},
      {"true", "json: cannot unmarshal bool into Go value of type map[string]interface {}"},
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"oops", "invalid character 'o' looking for beginning of value"},
      {"<html>", "invalid character '<' looking for beginning of value"},
      {"\xEF\xBB\xBF{}", "invalid character '\xC3\xAF' looking for beginning of value"},
      // Syntax is checked before the kind, as Go does.
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"[1e400]", "json: cannot unmarshal array into Go value of type map[string]interface {}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
  }
}

TEST(ReadAnswerTest, MalformedObjectsGiveGoShapedErrors) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":)", "unexpected end of JSON input"},
      {R"({"a":1)", "unexpected end of JSON input"},
      {R"({"a" 1})", "invalid character '1' after object key"},
      {R"({"a":1 "b":2})", "invalid character '\"' after object key:value pair"},
      {R"({"a":1,})", "invalid character '}' looking for beginning of object key string"},
      {R"({"a":[1 2]})", "invalid character '2' after array element"},
      {R"({"a":[1 true]})", "invalid character 't' after array element"},
      {R"({"a":1} x)", "invalid character 'x' after top-level value"},
      {R"({"a":1}})", "invalid character '}' after top-level value"},
      {R"({"a":01})", "invalid character '1' after object key:value pair"},
      {R"({"a":-012})", "invalid character '1' after object key:value pair"},
      {R"({"a":tru})", "invalid character '}' in literal"},
      {R"({"a":-})", "invalid character '}' in numeric literal"},
      {"{\"a\":\"\x01\"}", "invalid character '\\x01' in string literal"},
      {R"({"a":"\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":1e400})", "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {R"({"a":[-1e400]})", "json: cannot unmarshal number -1e400 into Go value of type float64"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
  }
}

// The words of the answer around an error never pass for the parser's own words.
TEST(ReadAnswerTest, TheAnswersOwnWordsDoNotDecideTheErrorText) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {R"({"a":"unexpected end of input\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":"expected end of input\q"})", "invalid character 'q' in string escape code"},
      {R"({"a":"after backslash \u12x4"})",
       "invalid character 'x' in \\u hexadecimal character escape"},
      {"{\"a\":\"after backslash\x01\"}", "invalid character '\\x01' in string literal"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrorOf(c.text), c.error) << c.text;
  }
}

// Go's decoder reads each invalid byte, and each surrogate escape without its partner, as
// U+FFFD, where nlohmann alone would refuse the whole answer.
TEST(ReadAnswerTest, InvalidTextReadsAsReplacementCharacter) {
  const struct {
    std::string body;  // the member "s" of the answer, as written inside the quotes
    std::string value;
  } cases[] = {
      {"a\xff"
       "b",
       "a\uFFFDb"},
      {"\xe2\x82", "\uFFFD\uFFFD"},            // truncated sequence
      {"\xed\xa0\x80", "\uFFFD\uFFFD\uFFFD"},  // UTF-8-encoded surrogate
      {"\xc0\xaf", "\uFFFD\uFFFD"},            // overlong
      {"caf\xc3\xa9", "caf\u00e9"},            // valid text is untouched
      {R"(\ud800)", "\uFFFD"},
      {R"(\udc00x)", "\uFFFDx"},
      {R"(\uD800\u0041)", "\uFFFDA"},
      {R"(\ud800\ud800\udc00)", "\uFFFD\U00010000"},
      {R"(\ud83d\ude00)", "\U0001F600"},  // a valid pair is kept
      {R"(\\ud800)", "\\ud800"},          // an escaped backslash, not an escape
      {R"(\"\udfff\")", "\"\uFFFD\""},
  };
  for (const auto& c : cases) {
    const std::string text = "{\"s\":\"" + c.body + "\",\"k\xff\":\"\\ud800\"}";
    const auto result = ReadAnswer(text);
    ASSERT_TRUE(result.ok()) << text << ": " << result.error().message;
    EXPECT_EQ((*result)["s"].get<std::string>(), c.value) << text;
    EXPECT_EQ((*result)["k\uFFFD"].get<std::string>(), "\uFFFD") << text;
  }
}

TEST(ReadAnswerTest, DepthOfTenThousandIsTheLimit) {
  const auto deepest = ReadAnswer(NestedInObject(9999));
  ASSERT_TRUE(deepest.ok()) << deepest.error().message;
  const Json* inner = &(*deepest)["a"];
  for (int level = 1; level < 9999; ++level) inner = &(*inner)[0];
  EXPECT_TRUE(inner->is_array());
  EXPECT_TRUE(inner->empty());

  EXPECT_EQ(ErrorOf(NestedInObject(10000)), "invalid character '[' exceeded max depth");
  EXPECT_EQ(ErrorOf(Repeat("[", 10001) + Repeat("]", 10001)),
            "invalid character '[' exceeded max depth");
}

TEST(ReadAnswerTest, DeepUnbalancedInputIsRefusedWithoutCrashing) {
  EXPECT_EQ(ErrorOf(Repeat("[", 1'000'000)), "invalid character '[' exceeded max depth");
  EXPECT_EQ(ErrorOf(Repeat("{\"a\":", 1'000'000)), "invalid character '{' exceeded max depth");
  // Levels alternate: the object at the top, then [ and { in turn, so level 10,001 is a {.
  EXPECT_EQ(ErrorOf("{\"a\":" + Repeat("[{\"b\":", 500'000)),
            "invalid character '{' exceeded max depth");
}

constexpr std::size_t kAnswerLimit = 16u << 20;

TEST(ReadAnswerTest, AnswerOfTinyValuesBeyondTheMemoryBudgetIsRefused) {
  std::string text = "{\"a\":[";
  while (text.size() < kAnswerLimit - 8) text.append("[],");
  text.append("[]]}");
  const std::string error = ErrorOf(text);
  EXPECT_TRUE(error.starts_with("answer too large")) << error;
}

TEST(ReadAnswerTest, LargeStringAnswerIsRead) {
  std::string text = "{\"file\":\"";
  text.append(kAnswerLimit - 12, 'x');
  text.append("\xff\"}");
  ASSERT_EQ(text.size(), kAnswerLimit);
  const auto result = ReadAnswer(text);
  ASSERT_TRUE(result.ok()) << result.error().message;
  const auto& file = (*result)["file"].get_ref<const std::string&>();
  EXPECT_EQ(file.size(), kAnswerLimit - 12 + 3);
  EXPECT_TRUE(file.ends_with("x\uFFFD"));
}

// A response body may be any JSON value; it is read with the answer's rules and limits.
TEST(ReadJsonValueTest, KeepsEveryTopLevelWithTheAnswerRules) {
  const struct {
    const char* text;
    Json expected;
  } cases[] = {
      {"[1, \"x\"]", Json::array({1.0, "x"})},
      {"\"a\xff"
       "b\"",
       Json("a\uFFFDb")},
      {" 12.5 ", Json(12.5)},
      {"true", Json(true)},
      {"null", Json()},
      {"{\"a\":{\"b\":[7]}}", Json::object({{"a", Json::object({{"b", Json::array({7.0})}})}})},
  };
  for (const auto& c : cases) {
    const auto result = ReadJsonValue(c.text);
    ASSERT_TRUE(result.ok()) << c.text << ": " << result.error().message;
    EXPECT_EQ(*result, c.expected) << c.text;
  }
  const auto number = ReadJsonValue("3");
  ASSERT_TRUE(number.ok());
  EXPECT_TRUE(number->is_number_float());
  EXPECT_FALSE(ReadJsonValue("[1,]").ok());
  EXPECT_FALSE(ReadJsonValue("1 2").ok());
  EXPECT_FALSE(ReadJsonValue("").ok());
  EXPECT_EQ(ReadJsonValue(Repeat("[", 10001) + Repeat("]", 10001)).error().message,
            "invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace orvo::encoding
