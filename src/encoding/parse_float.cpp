#include "encoding/parse_float.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>

#include "base/ascii.h"
#include "base/unicode.h"

namespace orvo::encoding {
namespace {

Error SyntaxError(std::string_view text) {
  return Error{"strconv.ParseFloat: parsing " + unicode::GoQuote(text) + ": invalid syntax"};
}

Error RangeError(std::string_view text) {
  return Error{"strconv.ParseFloat: parsing " + unicode::GoQuote(text) + ": value out of range"};
}

// Length of the common prefix of text and the lower-case word, ignoring the case of text.
std::size_t CommonPrefixIgnoreCase(std::string_view text, std::string_view word) {
  std::size_t n = 0;
  while (n < text.size() && n < word.size() && AsciiLower(text[n]) == word[n]) ++n;
  return n;
}

// Infinity and NaN spellings: "inf" or "infinity" with an optional sign, "nan" without one.
// Returns the bytes consumed, 0 when the text does not start with one.
std::size_t Special(std::string_view s, double& value) {
  if (s.empty()) return 0;
  std::size_t sign_size = 0;
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    sign_size = 1;
    s.remove_prefix(1);
  }
  std::size_t n = CommonPrefixIgnoreCase(s, "infinity");
  if (n > 3 && n < 8) n = 3;  // "infin" reads as "inf" followed by junk
  if (n == 3 || n == 8) {
    value = negative ? -std::numeric_limits<double>::infinity()
                     : std::numeric_limits<double>::infinity();
    return sign_size + n;
  }
  if (sign_size == 0 && CommonPrefixIgnoreCase(s, "nan") == 3) {
    value = std::numeric_limits<double>::quiet_NaN();
    return 3;
  }
  return 0;
}

// What one pass over the number's text learns: how far the number reaches, its sign and base,
// the leading digits that fit in 64 bits with their exponent, and the decimal form for exact
// rounding; the fields Go's readFloat fills.
struct Scanned {
  bool ok = false;
  std::size_t end = 0;  // bytes that belong to the number
  bool negative = false;
  bool hex = false;
  bool truncated = false;  // mantissa digits beyond what 64 bits hold were not zero
  std::uint64_t mantissa = 0;
  int exponent = 0;        // value = mantissa x base^exponent (base 2 for hex)
  int significant_dp = 0;  // decimal point position relative to the first non-zero digit
  bool all_zero = true;
  std::string decimal;  // decimal form without sign and "_", exponent capped as Go caps it
};

Scanned Scan(std::string_view s) {
  Scanned r;
  std::size_t i = 0;
  bool underscores = false;
  if (i >= s.size()) return r;
  if (s[i] == '+') {
    ++i;
  } else if (s[i] == '-') {
    r.negative = true;
    ++i;
  }
  std::uint64_t base = 10;
  int max_mantissa_digits = 19;
  char exponent_char = 'e';
  if (i + 2 < s.size() && s[i] == '0' && AsciiLower(s[i + 1]) == 'x') {
    base = 16;
    max_mantissa_digits = 16;
    i += 2;
    exponent_char = 'p';
    r.hex = true;
  }
  bool saw_dot = false;
  bool saw_digits = false;
  int nd = 0;
  int nd_mantissa = 0;
  int dp = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
      dp = nd;
      r.decimal.push_back('.');
      continue;
    }
    int digit = -1;
    if (IsAsciiDigit(c)) {
      digit = c - '0';
    } else if (base == 16 && IsHexDigit(c)) {
      digit = HexDigitValue(c);
    } else {
      break;
    }
    saw_digits = true;
    r.decimal.push_back(c);
    if (digit == 0 && nd == 0) {  // leading zeros
      --dp;
      continue;
    }
    r.all_zero = false;
    ++nd;
    if (nd_mantissa < max_mantissa_digits) {
      r.mantissa = r.mantissa * base + static_cast<std::uint64_t>(digit);
      ++nd_mantissa;
    } else if (digit != 0) {
      r.truncated = true;
    }
  }
  if (!saw_digits) return r;
  if (!saw_dot) dp = nd;
  if (base == 16) {
    dp *= 4;
    nd_mantissa *= 4;
  }
  int exponent = 0;
  if (i < s.size() && AsciiLower(s[i]) == exponent_char) {
    ++i;
    if (i >= s.size()) return r;
    int exponent_sign = 1;
    if (s[i] == '+') {
      ++i;
    } else if (s[i] == '-') {
      ++i;
      exponent_sign = -1;
    }
    if (i >= s.size() || !IsAsciiDigit(s[i])) return r;
    for (; i < s.size() && (IsAsciiDigit(s[i]) || s[i] == '_'); ++i) {
      if (s[i] == '_') {
        underscores = true;
        continue;
      }
      if (exponent < 10000) exponent = exponent * 10 + (s[i] - '0');
    }
    exponent *= exponent_sign;
    dp += exponent;
  } else if (base == 16) {
    return r;  // a hexadecimal float must have its "p" exponent
  }
  if (r.mantissa != 0) r.exponent = dp - nd_mantissa;
  if (underscores && !UnderscoresSeparateDigits(s.substr(0, i))) return r;
  r.significant_dp = dp;
  r.decimal.push_back('e');
  r.decimal.append(std::to_string(exponent));
  r.end = i;
  r.ok = true;
  return r;
}

// Go's atofHex: rounds mantissa x 2^exponent to the nearest double, ties to even.
// Returns false on overflow (the value is then the infinity of the sign).
bool HexToDouble(const Scanned& scanned, double& value) {
  constexpr int kMantissaBits = 52;
  constexpr int kExponentBits = 11;
  constexpr int kBias = -1023;
  constexpr int kMaxExponent = (1 << kExponentBits) + kBias - 2;
  constexpr int kMinExponent = kBias + 1;
  std::uint64_t mantissa = scanned.mantissa;
  int exponent = scanned.exponent + kMantissaBits;
  while (mantissa != 0 && (mantissa >> (kMantissaBits + 2)) == 0) {
    mantissa <<= 1;
    --exponent;
  }
  if (scanned.truncated) mantissa |= 1;
  while ((mantissa >> (1 + kMantissaBits + 2)) != 0) {
    mantissa = (mantissa >> 1) | (mantissa & 1);
    ++exponent;
  }
  while (mantissa > 1 && exponent < kMinExponent - 2) {
    mantissa = (mantissa >> 1) | (mantissa & 1);
    ++exponent;
  }
  std::uint64_t round = mantissa & 3;
  mantissa >>= 2;
  round |= mantissa & 1;
  exponent += 2;
  if (round == 3) {
    ++mantissa;
    if (mantissa == (std::uint64_t{1} << (1 + kMantissaBits))) {
      mantissa >>= 1;
      ++exponent;
    }
  }
  if ((mantissa >> kMantissaBits) == 0) exponent = kBias;  // subnormal or zero
  bool in_range = true;
  if (exponent > kMaxExponent) {
    mantissa = std::uint64_t{1} << kMantissaBits;
    exponent = kMaxExponent + 1;
    in_range = false;
  }
  std::uint64_t bits = mantissa & ((std::uint64_t{1} << kMantissaBits) - 1);
  bits |= static_cast<std::uint64_t>((exponent - kBias) & ((1 << kExponentBits) - 1))
          << kMantissaBits;
  if (scanned.negative) bits |= std::uint64_t{1} << 63;
  value = std::bit_cast<double>(bits);
  return in_range;
}

}  // namespace

Result<double> ParseFloat(std::string_view text) {
  double special = 0;
  const std::size_t special_size = Special(text, special);
  if (special_size != 0) {
    if (special_size != text.size()) return SyntaxError(text);
    return special;
  }
  const Scanned scanned = Scan(text);
  if (!scanned.ok || scanned.end != text.size()) return SyntaxError(text);
  if (scanned.hex) {
    double value = 0;
    if (!HexToDouble(scanned, value)) return RangeError(text);
    return value;
  }
  // The scan has checked the syntax; std::from_chars does the correctly rounded conversion
  // of the cleaned decimal text, which holds no sign, "_" or hexadecimal prefix.
  double value = 0;
  const char* first = scanned.decimal.data();
  const char* last = first + scanned.decimal.size();
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Out of range either way: below the smallest subnormal (Go gives 0 without an error) or
    // beyond the largest double.
    if (!scanned.all_zero && scanned.significant_dp > 0) return RangeError(text);
    value = 0;
  } else if (ec != std::errc() || end != last) {
    return SyntaxError(text);  // not reached for text the scan accepted
  }
  return scanned.negative ? -value : value;
}

bool UnderscoresSeparateDigits(std::string_view s) {
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' || AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if (IsAsciiDigit(s[i]) || (hex && IsHexDigit(s[i]))) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

}  // namespace orvo::encoding
