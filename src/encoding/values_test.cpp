#include "encoding/values.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "testing/vectors.h"

namespace orvo::encoding {
namespace {

TEST(NumberTextTest, MatchesGoFormatFloatOnEveryVector) {
  const auto vectors = testkit::LoadVectors("format_v.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + ": " +
                 c["name"].get<std::string>());
    const double value = testkit::FromBits(c["input_bits"]);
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

using nlohmann::json;

TEST(MemberOrNullTest, MissingMemberAndNonObjectReadAsNull) {
  const json object = {{"a", 1}, {"n", nullptr}};
  EXPECT_EQ(memberOrNull(object, "a"), json(1));
  EXPECT_TRUE(memberOrNull(object, "n").is_null());
  EXPECT_TRUE(memberOrNull(object, "b").is_null());
  EXPECT_TRUE(memberOrNull(json::array({"a"}), "a").is_null());
  EXPECT_TRUE(memberOrNull(json("a"), "a").is_null());
}

TEST(AsStringTest, EachJsonTypeGivesItsText) {
  const struct {
    json value;
    std::string text;
  } cases[] = {
      {json(), ""},
      {json(" padded\t"), " padded\t"},  // strings are never trimmed
      {json(42), "42"},
      {json(std::uint64_t{18446744073709551615u}), "1.8446744073709552e+19"},
      {json(-7), "-7"},
      {json(0.5), "0.5"},
      {json(1000000.0), "1e+06"},
      {json(0.000015), "1.5e-05"},
      {json(true), "true"},
      {json(false), "false"},
      {json::array({1, "x"}), R"([1,"x"])"},
      {json::object({{"k", false}}), R"({"k":false})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asString(c.value), c.text) << c.value.dump();
  }
}

// asFloat reads strings exactly as given; toFloat trims them first and tells whether the value
// was numeric at all. Both follow Go's ParseFloat on every vector.
TEST(AsFloatTest, StringsFollowParseFloatWithoutTrimming) {
  const auto vectors = testkit::LoadVectors("parse_float.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()));
    const double value = asFloat(json(c["input"].get<std::string>()));
    if (!c["ok"].get<bool>()) {
      EXPECT_EQ(value, 0);
    } else if (c["value"] == "NaN") {
      EXPECT_TRUE(std::isnan(value));
    } else {
      EXPECT_EQ(std::bit_cast<std::uint64_t>(value),
                std::bit_cast<std::uint64_t>(testkit::FromBits(c["value_bits"])));
    }
  }
}

TEST(AsFloatTest, NonStringNonNumberGivesZero) {
  EXPECT_EQ(asFloat(json(30.7)), 30.7);
  EXPECT_EQ(asFloat(json(-3)), -3);
  for (const json& value : {json(), json(true), json::array({5}), json::object({{"a", 5}})}) {
    EXPECT_EQ(asFloat(value), 0) << value.dump();
  }
}

TEST(ToFloatTest, StringsAreTrimmedThenParsedAsGo) {
  const auto vectors = testkit::LoadVectors("parse_float.json");
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()));
    const auto& expected = c.contains("after_trim") ? c["after_trim"] : c;
    const auto value = toFloat(json(c["input"].get<std::string>()));
    if (!expected["ok"].get<bool>()) {
      EXPECT_FALSE(value.has_value()) << *value;
    } else if (expected["value"] == "NaN") {
      ASSERT_TRUE(value.has_value());
      EXPECT_TRUE(std::isnan(*value));
    } else {
      ASSERT_TRUE(value.has_value());
      EXPECT_EQ(std::bit_cast<std::uint64_t>(*value),
                std::bit_cast<std::uint64_t>(testkit::FromBits(expected["value_bits"])));
    }
  }
}

TEST(ToFloatTest, UnicodeWhiteSpaceIsTrimmedAndOnlyNumbersAndStringsAreNumeric) {
  EXPECT_EQ(toFloat(json("\u00a0 42 \u3000")), 42);
  EXPECT_EQ(toFloat(json(12.5)), 12.5);
  EXPECT_EQ(toFloat(json(0)), 0);
  for (const json& value : {json(), json(true), json(""), json("  "), json("12 ms"),
                            json::array({1}), json::object({{"v", 1}})}) {
    EXPECT_FALSE(toFloat(value).has_value()) << value.dump();
  }
}

TEST(AsBoolTest, TableOfValues) {
  const struct {
    json value;
    bool expected;
  } cases[] = {
      {json(true), true},
      {json(false), false},
      {json(1), true},
      {json(2), true},
      {json(-0.5), true},
      {json(0), false},
      {json(0.0), false},
      {json(std::numeric_limits<double>::quiet_NaN()), true},
      {json("1"), true},
      {json("true"), true},
      {json("TRUE"), true},
      {json("True"), true},
      {json("tRuE"), true},
      {json(" true"), false},
      {json("true "), false},
      {json("yes"), false},
      {json("on"), false},
      {json("2"), false},
      {json("01"), false},
      {json(""), false},
      {json(), false},
      {json::array({true}), false},
      {json::object({{"a", true}}), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(asBool(c.value), c.expected) << c.value.dump();
  }
}

}  // namespace
}  // namespace orvo::encoding
