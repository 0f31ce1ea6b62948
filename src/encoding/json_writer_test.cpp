/*
 * Checks the writer's exact output text, first against stored vectors of Go's results and then
 * against hand-written cases for number notation, escapes, integer limits, nesting and errors.
 * Each case passes a callback to Write, which runs it on a fresh writer and returns what Finish
 * gives, so no state carries over between cases. ExpectWritten then compares the text byte for
 * byte.
 */
#include "encoding/json_writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "testing/vectors.h"

namespace orvo::encoding {
namespace {

// Finish can only be called on an rvalue, hence the std::move; the writer is not used again after
// it.
template <typename WriteFn>
Result<std::string> Write(WriteFn write) {
  JsonWriter writer;
  write(writer);
  return std::move(writer).Finish();
}

// ASSERT_TRUE returns from this helper only, so a failed case does not stop the loops that call
// it, and the result is not dereferenced when it holds an error.
void ExpectWritten(const Result<std::string>& result, const std::string& expected) {
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_EQ(*result, expected);
}

TEST(JsonWriterTest, MatchesGoOnEveryVector) {
  const auto vectors = testkit::LoadVectors("json_encode.json");
  int seen = 0;
  for (const auto& c : vectors["cases"]) {
    const std::string kind = c["kind"];
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + " (" + kind + ")");
    // A kind that no branch below handles keeps this error and so fails the comparison instead of
    // passing unnoticed.
    Result<std::string> result = Error{"unknown kind"};
    if (kind == "string") {
      // Hex lets the vectors carry bytes that are not UTF-8, which a JSON string could not hold
      // intact.
      const std::string input = testkit::FromHex(c["input_hex"]);
      result = Write([&](JsonWriter& w) { w.String(input); });
    } else if (kind == "float64") {
      // The input comes as bits because JSON has no number for NaN or the infinities.
      const double input = testkit::FromBits(c["input_bits"]);
      result = Write([&](JsonWriter& w) { w.Number(input); });
    } else if (kind == "int64") {
      const std::string text = c["input_text"];
      std::int64_t input = 0;
      ASSERT_EQ(std::from_chars(text.data(), text.data() + text.size(), input).ec, std::errc{});
      result = Write([&](JsonWriter& w) { w.Integer(input); });
    } else if (kind == "map_string_string") {
      std::map<std::string, std::string> input;
      for (const auto& pair : c["input_pairs"]) {
        input[testkit::FromHex(pair["key_hex"])] = pair["value"];
      }
      result = Write([&](JsonWriter& w) { w.StringMap(input); });
    }
    if (c.contains("error")) {
      ASSERT_FALSE(result.ok()) << *result;
      EXPECT_EQ(result.error().message, c["error"].get<std::string>());
    } else {
      ExpectWritten(result, c["output"]);
    }
    ++seen;
  }
  EXPECT_EQ(seen, static_cast<int>(vectors["cases"].size()));
}

// Cases Go's encoding/json decides that the vectors leave out.
TEST(JsonWriterTest, FloatsAtTheEdgesOfPlainNotation) {
  // The rows sit on both sides of the two switches in notation: exponents are used from 1e21 up
  // and below 1e-6. Just under the upper one, 9.999999999999999e20 has 16 significant digits and
  // gets five zeros to fill its 21 places. Negative exponents carry no padding, so e-7 and not
  // e-07.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {-0.0, "-0"},
      {1e21, "1e+21"},
      {9.999999999999999e20, "999999999999999900000"},  // shortest digits, zero padded
      {-9.999999999999999e20, "-999999999999999900000"},
      {1e-6, "0.000001"},
      {9.99999999999999e-7, "9.99999999999999e-7"},
      {1.2345e-10, "1.2345e-10"},
      {5e-324, "5e-324"},
      {-1.5e300, "-1.5e+300"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456789012345680000.0, "123456789012345680000"},
  };
  for (const auto& c : cases) {
    ExpectWritten(Write([&](JsonWriter& w) { w.Number(c.value); }), c.text);
  }
}

TEST(JsonWriterTest, ControlCharactersWithoutShortEscapeUseHex) {
  // Go writes backspace and form feed as \u0008 and \u000c, not \b and \f.
  ExpectWritten(Write([](JsonWriter& w) { w.String("\b\f\x7f"); }), "\"\\u0008\\u000c\x7f\"");
  ExpectWritten(Write([](JsonWriter& w) { w.String("a\u2029b\xef\xbf\xbd"); }),
                "\"a\\u2029b\xef\xbf\xbd\"");
}

TEST(JsonWriterTest, Int64Limits) {
  // The minimum has no positive counterpart in 64 bits, so code that dropped the sign by negating
  // would overflow here.
  ExpectWritten(Write([](JsonWriter& w) { w.Integer(std::numeric_limits<std::int64_t>::min()); }),
                "-9223372036854775808");
  ExpectWritten(Write([](JsonWriter& w) { w.Integer(std::numeric_limits<std::int64_t>::max()); }),
                "9223372036854775807");
}

TEST(JsonWriterTest, NestedRecordsGetCommasAndColonsOnly) {
  const auto result = Write([](JsonWriter& w) {
    w.BeginObject();
    w.Key("push_kind");
    w.String("heartbeat");
    w.Key("metrics");
    w.BeginArray();
    // Nothing was written inside, yet the next key still needs its comma; the empty object further
    // down checks the same within an array.
    w.EndArray();
    w.Key("list");
    w.BeginArray();
    w.BeginObject();
    w.Key("ok");
    w.Bool(true);
    w.Key("v");
    w.Null();
    w.EndObject();
    w.BeginObject();
    w.EndObject();
    w.Integer(7);
    w.BeginArray();
    w.Bool(false);
    w.EndArray();
    w.EndArray();
    w.Key("map");
    // Given with b first, but std::map sorts its keys, so a is written first.
    w.StringMap({{"b", "2"}, {"a", "1"}});
    w.Key("<k>");
    w.Number(0.5);
    w.EndObject();
  });
  ExpectWritten(result,
                R"({"push_kind":"heartbeat","metrics":[],"list":[{"ok":true,"v":null},{},7,)"
                R"([false]],"map":{"a":"1","b":"2"},"\u003ck\u003e":0.5})");
}

// One value that cannot be written fails the whole text, wherever it sits, and the first
// such error is the one reported.
TEST(JsonWriterTest, NonFiniteNumberFailsTheWholeWrite) {
  const auto result = Write([](JsonWriter& w) {
    w.BeginArray();
    w.Number(1);
    w.Number(-std::numeric_limits<double>::infinity());
    w.Number(std::numeric_limits<double>::quiet_NaN());
    // Writing on after an error is allowed and must not clear it; the message stays that of -Inf,
    // the first of the two bad values.
    w.Number(2);
    w.EndArray();
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message, "json: unsupported value: -Inf");
}

}  // namespace
}  // namespace orvo::encoding
