#include "encoding/values.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstdint>

#include "testing/vectors.h"

namespace orvo::encoding {
namespace {

double FromBits(const std::string& hex) {
  std::uint64_t bits = 0;
  std::from_chars(hex.data(), hex.data() + hex.size(), bits, 16);
  return std::bit_cast<double>(bits);
}

TEST(NumberTextTest, MatchesGoFormatFloatOnEveryVector) {
  const auto vectors = testing::LoadVectors("format_v.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + ": " +
                 c["name"].get<std::string>());
    const double value = FromBits(c["input_bits"]);
    EXPECT_EQ(NumberText(value), c["format_g"].get<std::string>());
    EXPECT_EQ(NumberText(value), c["sprint"].get<std::string>());
  }
}

// The switch to exponent form is decided on the decimal exponent with precision 6, however
// many digits the shortest form has.
TEST(NumberTextTest, ExponentFormFollowsTheDecimalExponent) {
  EXPECT_EQ(NumberText(999999.9999), "999999.9999");
  EXPECT_EQ(NumberText(1234567.25), "1.23456725e+06");
  EXPECT_EQ(NumberText(0.00012345678901), "0.00012345678901");
  EXPECT_EQ(NumberText(-0.000012), "-1.2e-05");
  EXPECT_EQ(NumberText(1e300), "1e+300");
}

TEST(StrValTest, OnlyStringMembersGiveText) {
  const auto object = nlohmann::json::parse(
      R"({"name":"disk check","number":60,"flag":true,"null":null,"list":["x"],)"
      R"("object":{"name":"inner"},"empty":""})");
  EXPECT_EQ(strVal(object, "name"), "disk check");
  EXPECT_EQ(strVal(object, "empty"), "");
  for (const char* key : {"number", "flag", "null", "list", "object", "missing", "Name"}) {
    EXPECT_EQ(strVal(object, key), "") << key;
  }
}

TEST(StrValTest, ValueThatIsNotAnObjectGivesEmptyText) {
  EXPECT_EQ(strVal(nlohmann::json::array({"name"}), "name"), "");
  EXPECT_EQ(strVal(nlohmann::json("name"), "name"), "");
  EXPECT_EQ(strVal(nlohmann::json(), "name"), "");
}

}  // namespace
}  // namespace orvo::encoding
