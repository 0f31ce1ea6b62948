// The \uXXXX escapes of JSON strings: reading one, and the surrogate pairs that two of them
// make, for the JSON scanner and the answer reader alike.
#pragma once

#include <cstddef>
#include <string_view>

#include "base/ascii.h"

namespace orvo::encoding {

// The UTF-16 code unit of the escape \uXXXX whose backslash is at `pos` (four hexadecimal
// digits of either case), or -1 when no whole escape of that form starts there.
constexpr int EscapedUnit(std::string_view text, std::size_t pos) {
  if (pos >= text.size() || text.size() - pos < 6 || text[pos] != '\\' || text[pos + 1] != 'u') {
    return -1;
  }
  int unit = 0;
  for (std::size_t i = pos + 2; i < pos + 6; ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The first unit of a UTF-16 surrogate pair (U+D800..U+DBFF).
constexpr bool IsHighSurrogate(int unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
// The second unit of a UTF-16 surrogate pair (U+DC00..U+DFFF).
constexpr bool IsLowSurrogate(int unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point a high and a low surrogate stand for together.
constexpr char32_t CombineSurrogates(int high, int low) {
  return static_cast<char32_t>(0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00));
}

}  // namespace orvo::encoding
