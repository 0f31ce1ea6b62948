#include "base/ascii.h"

#include <string_view>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The bytes next to each range catch an off-by-one bound and a shortcut such as `c | 0x20`,
// which turns '@' into '`' and '[' into '{'.
TEST(Ascii, ChangesTheCaseOfAsciiLettersOnly) {
  struct Case {
    char in, lower, upper;
  };
  const Case cases[] = {
      {'A', 'a', 'A'}, {'Z', 'z', 'Z'}, {'a', 'a', 'A'},          {'z', 'z', 'Z'},
      {'@', '@', '@'}, {'[', '[', '['}, {'`', '`', '`'},          {'{', '{', '{'},
      {'0', '0', '0'}, {'-', '-', '-'}, {'\xC4', '\xC4', '\xC4'}, {'\xE4', '\xE4', '\xE4'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AsciiLower(c.in), c.lower) << c.in;
    EXPECT_EQ(AsciiUpper(c.in), c.upper) << c.in;
  }
}

TEST(Ascii, ReadsHexadecimalDigitsOfEitherCase) {
  struct Case {
    char in;
    int value;
  };
  const Case cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15}, {'/', -1},
      {':', -1}, {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {'x', -1}, {'\xFF', -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HexDigitValue(c.in), c.value) << c.in;
    EXPECT_EQ(IsHexDigit(c.in), c.value >= 0) << c.in;
  }
}

TEST(Ascii, ComparesIgnoringTheCaseOfAsciiLettersOnly) {
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  const Case cases[] = {
      {"Content-Length", "content-length", true},
      {"LOCALHOST", "localhost", true},
      {"", "", true},
      {"Host", "Hos", false},
      {"Host", "Hosts", false},
      {"a[", "A{", false},           // '[' and '{' differ in the case bit only
      {"@", "`", false},             // so do '@' and '`'
      {"\xC4", "\xE4", false},       // Latin-1 letters are not ASCII
      {"K", "\xE2\x84\xAA", false},  // nor is the Kelvin sign, whose lower case is 'k'
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(EqualsIgnoringAsciiCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(Ascii, TellsDigitsAndLettersFromTheirNeighbours) {
  for (const char c : std::string_view("09azAZ")) EXPECT_TRUE(IsAsciiLetterOrDigit(c)) << c;
  for (const char c : std::string_view("/:@[`{_-\xC4")) EXPECT_FALSE(IsAsciiLetterOrDigit(c)) << c;
  EXPECT_TRUE(IsAsciiDigit('0'));
  EXPECT_TRUE(IsAsciiDigit('9'));
  EXPECT_FALSE(IsAsciiDigit('/'));
  EXPECT_FALSE(IsAsciiDigit(':'));
}

}  // namespace
}  // namespace orvo
