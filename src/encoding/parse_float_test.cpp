#include "encoding/parse_float.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "testing/vectors.h"

namespace orvo::encoding {
namespace {

void ExpectMatchesGo(const std::string& input, const nlohmann::json& expected) {
  const Result<double> result = ParseFloat(input);
  if (expected["ok"].get<bool>()) {
    ASSERT_TRUE(result.ok()) << result.error().message;
    if (expected["value"] == "NaN") {
      EXPECT_TRUE(std::isnan(*result));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*result),
                std::bit_cast<std::uint64_t>(
                    testkit::FromBits(expected["value_bits"].get<std::string>())))
          << *result;
    }
  } else {
    ASSERT_FALSE(result.ok()) << *result;
    EXPECT_EQ(result.error().message, expected["error"].get<std::string>());
  }
}

TEST(ParseFloatTest, MatchesGoOnEveryVector) {
  const auto vectors = testkit::LoadVectors("parse_float.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    const std::string input = c["input"];
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + ": \"" + input + "\"");
    ExpectMatchesGo(input, c);
    if (c.contains("after_trim")) ExpectMatchesGo(c["trimmed_input"], c["after_trim"]);
  }
}

struct Accepted {
  const char* input;
  double value;
};

TEST(ParseFloatTest, AcceptsGoSpellingsBeyondTheVectors) {
  const Accepted cases[] = {
      {"0x1p-1074", 4.9406564584124654e-324},  // smallest subnormal
      {"0x1p-1075", 0},                        // half of it: ties to even give 0
      {"0x3p-1076", 4.9406564584124654e-324},  // three quarters round up
      {"0x1p-2000", 0},                        // hexadecimal underflow is no error either
      {"-0x1.8P+1", -3},
      {"0x_1p0", 1},  // "_" may follow the base prefix
      {"0xA.8p0", 10.5},
      {"0x123456789abcdef01p0", 2.0988295479420645e+19},  // beyond 16 digits: rounded
      {"1_0.2_5e1_0", 10.25e10},
      {"1e-400", 0},
      {"-1e-400", -0.0},
      {"+INF", std::numeric_limits<double>::infinity()},
      {"-Inf", -std::numeric_limits<double>::infinity()},
      {"1.7976931348623158e308", 1.7976931348623157e308},  // rounds down to the largest
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const Result<double> result = ParseFloat(c.input);
    ASSERT_TRUE(result.ok()) << result.error().message;
    EXPECT_EQ(std::bit_cast<std::uint64_t>(*result), std::bit_cast<std::uint64_t>(c.value))
        << *result;
  }
}

TEST(ParseFloatTest, RefusesWhatGoRefuses) {
  for (const char* input : {"-nan", "infin", "+infinityx", "0x1_p0", "1e_5", "1e", "0x.p1", "0x1.8",
                            "1.5e+_3", "--1", "+-1", "0b101", "1e5_"}) {
    SCOPED_TRACE(input);
    const Result<double> result = ParseFloat(input);
    ASSERT_FALSE(result.ok()) << *result;
    EXPECT_EQ(result.error().message,
              std::string("strconv.ParseFloat: parsing \"") + input + "\": invalid syntax");
  }
}

TEST(ParseFloatTest, OverflowIsARangeErrorAlsoWhenRoundingCarriesPastTheLargest) {
  for (const char* input : {"1.7976931348623159e308", "0x1p1024", "0x1.fffffffffffff8p1023",
                            "-0x1p1024", "1e99999999999"}) {
    SCOPED_TRACE(input);
    const Result<double> result = ParseFloat(input);
    ASSERT_FALSE(result.ok()) << *result;
    EXPECT_EQ(result.error().message,
              std::string("strconv.ParseFloat: parsing \"") + input + "\": value out of range");
  }
}

TEST(ParseFloatTest, ErrorQuotesTheInputAsGoDoes) {
  const Result<double> result = ParseFloat(std::string("\xff\"\\\x01", 4));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message,
            R"(strconv.ParseFloat: parsing "\xff\"\\\x01": invalid syntax)");
}

}  // namespace
}  // namespace orvo::encoding
