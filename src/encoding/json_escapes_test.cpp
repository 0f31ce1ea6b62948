#include "encoding/json_escapes.h"

#include <string_view>

#include <gtest/gtest.h>

namespace orvo::encoding {
namespace {

TEST(JsonEscapes, ReadsTheUnitOfAWholeEscapeOnly) {
  struct Case {
    std::string_view text;
    std::size_t pos;
    int unit;
  };
  const Case cases[] = {
      {"\\u0041", 0, 0x41},
      {"\\uD83D\\uDE00", 0, 0xD83D},
      {"\\uD83D\\uDE00", 6, 0xDE00},
      {"\\uabcD", 0, 0xABCD},
      {"x\\u0041", 1, 0x41},
      {"x\\u0041", 0, -1},  // not at a backslash
      {"\\u004", 0, -1},    // cut short
      {"\\u00G1", 0, -1},   // not a hexadecimal digit
      {"\\x0041", 0, -1},   // another escape
      {"\\u0041", 6, -1},   // at the end
      {"\\u0041", 60, -1},  // beyond the end
  };
  for (const Case& c : cases)
    EXPECT_EQ(EscapedUnit(c.text, c.pos), c.unit) << c.text << " @" << c.pos;
}

TEST(JsonEscapes, TellsTheHalvesOfASurrogatePairApart) {
  EXPECT_FALSE(IsHighSurrogate(0xD7FF));
  EXPECT_TRUE(IsHighSurrogate(0xD800));
  EXPECT_TRUE(IsHighSurrogate(0xDBFF));
  EXPECT_FALSE(IsHighSurrogate(0xDC00));
  EXPECT_FALSE(IsLowSurrogate(0xDBFF));
  EXPECT_TRUE(IsLowSurrogate(0xDC00));
  EXPECT_TRUE(IsLowSurrogate(0xDFFF));
  EXPECT_FALSE(IsLowSurrogate(0xE000));
  EXPECT_FALSE(IsHighSurrogate(-1));
  EXPECT_FALSE(IsLowSurrogate(-1));
}

TEST(JsonEscapes, CombinesAPairIntoTheCodePointBeyondTheBasicPlane) {
  EXPECT_EQ(CombineSurrogates(0xD800, 0xDC00), U'\U00010000');
  EXPECT_EQ(CombineSurrogates(0xD83D, 0xDE00), U'\U0001F600');
  EXPECT_EQ(CombineSurrogates(0xDBFF, 0xDFFF), U'\U0010FFFF');
}

}  // namespace
}  // namespace orvo::encoding
