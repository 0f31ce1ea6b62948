#include "base/unicode.h"

#include <gtest/gtest.h>

namespace orvo::unicode {
namespace {

TEST(DecodeRune, GivesOneReplacementPerInvalidByteAsGoDoes) {
  const struct {
    std::string in;
    int runes;  // how many runes the text decodes to
    bool all_replacement;
  } cases[] = {
      {"\xff", 1, true},
      {"\xe2\x82", 2, true},          // truncated three-byte sequence
      {"\xed\xa0\x80", 3, true},      // encoded surrogate
      {"\xf4\x90\x80\x80", 4, true},  // above U+10FFFF
      {"\xc0\xaf", 2, true},          // overlong slash
      {"\xe2\x82\xac", 1, false},     // the euro sign
      {"\xef\xbf\xbd", 1, false},     // a real U+FFFD is one rune of three bytes
  };
  for (const auto& c : cases) {
    std::string_view text = c.in;
    int runes = 0;
    bool all_replacement = true;
    while (!text.empty()) {
      const Rune r = DecodeRune(text);
      ASSERT_GT(r.size, 0u);
      all_replacement = all_replacement && r.value == kReplacement && r.size == 1;
      text.remove_prefix(r.size);
      ++runes;
    }
    EXPECT_EQ(runes, c.runes) << c.in;
    EXPECT_EQ(all_replacement, c.all_replacement) << c.in;
  }
}

TEST(ToLower, MapsRuneByRuneWithTheSimpleMapping) {
  EXPECT_EQ(ToLower("Ethernet 2"), "ethernet 2");
  EXPECT_EQ(ToLower("БЕСПРОВОДНАЯ Сеть"), "беспроводная сеть");
  EXPECT_EQ(ToLower("ΣΑΣ"), "σασ");                      // no final-sigma rule
  EXPECT_EQ(ToLower("\u0130"), "i");                     // dotted capital I maps to plain i
  EXPECT_EQ(ToLower("\u212a"), "k");                     // Kelvin sign
  EXPECT_EQ(ToLower("STRASSE\u1e9e"), "strasse\u00df");  // no case folding to "ss"
  EXPECT_EQ(ToLower("A\xffZ"), "a\xef\xbf\xbdz");
}

TEST(TrimSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(TrimSpace(" \t\r\n a b \v\f"), "a b");
  EXPECT_EQ(TrimSpace("\u00a0\u3000key\u0085\u2028"), "key");
  EXPECT_EQ(TrimSpace("\u200bkey"), "\u200bkey");  // zero-width space is not white space
  EXPECT_EQ(TrimSpace("  \xff  "), "\xff");
  EXPECT_EQ(TrimSpace(" \u2003 "), "");
  // ASCII blanks end the quick trim; Unicode white space behind them is trimmed as well.
  EXPECT_EQ(TrimSpace(" a\u3000b\u00a0 \n"), "a\u3000b");
  EXPECT_EQ(TrimSpace("\t\u0085 a\u3000b "), "a\u3000b");
  EXPECT_EQ(TrimSpace(""), "");
}

TEST(Classes, LettersDigitsSpacesAndPrintables) {
  EXPECT_TRUE(IsLetter(U'ж'));
  EXPECT_TRUE(IsLetter(U'ǅ'));
  EXPECT_FALSE(IsLetter(U'_'));
  EXPECT_TRUE(IsDecimalDigit(U'\u0660'));  // Arabic-Indic zero
  EXPECT_TRUE(IsDecimalDigit(U'\uff10'));  // fullwidth zero
  EXPECT_FALSE(IsDecimalDigit(U'²'));      // No, not Nd
  EXPECT_FALSE(IsDecimalDigit(U'Ⅷ'));      // Nl
  EXPECT_TRUE(IsSpace(U'\u1680'));
  EXPECT_FALSE(IsSpace(U'\u180e'));
  EXPECT_TRUE(IsPrint(U'é'));
  EXPECT_FALSE(IsPrint(U'\u00a0'));
  EXPECT_FALSE(IsPrint(U'\u200b'));  // format character
}

TEST(ToValidUtf8, ReplacesOnlyInvalidBytes) {
  EXPECT_EQ(ToValidUtf8("ok \xe2\x82\xac"), "ok \xe2\x82\xac");
  EXPECT_EQ(ToValidUtf8("a\xe2\x82"
                        "b"),
            "a\xef\xbf\xbd\xef\xbf\xbd"
            "b");
}

TEST(EscapeControls, KeepsATextOnOneLine) {
  EXPECT_EQ(EscapeControls("oops\r\n2026/12/15 06:00:00 shutdown\t\x1b[31m\x7f"),
            "oops\\r\\n2026/12/15 06:00:00 shutdown\\t\\x1b[31m\\x7f");
  EXPECT_EQ(EscapeControls("caf\xc3\xa9 \\ ok"), "caf\xc3\xa9 \\ ok");
}

TEST(GoQuote, EscapesWhatGoEscapes) {
  EXPECT_EQ(GoQuote("C:\\orvo-agent\\config.yaml"), "\"C:\\\\orvo-agent\\\\config.yaml\"");
  EXPECT_EQ(GoQuote("a\"b\n\t\x01\x7f"), "\"a\\\"b\\n\\t\\x01\\x7f\"");
  EXPECT_EQ(GoQuote("\xff"
                    "é\u200b"),
            "\"\\xffé\\u200b\"");
}

}  // namespace
}  // namespace orvo::unicode
