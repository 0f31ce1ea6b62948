#include "config/plain_scalar.h"
#include "encoding/parse_float.h"

#include <array>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <system_error>

#include "base/ascii.h"

namespace orvo::config {
namespace {

using Kind = PlainScalar::Kind;

PlainScalar Text() {
  return PlainScalar{};
}
PlainScalar Null() {
  return PlainScalar{.kind = Kind::kNull};
}
PlainScalar Bool(bool value) {
  return PlainScalar{.kind = Kind::kBool, .boolean = value};
}
PlainScalar Int(std::int64_t value) {
  return PlainScalar{.kind = Kind::kInt, .integer = value};
}
PlainScalar UnsignedInt(std::uint64_t value) {
  return PlainScalar{.kind = Kind::kUnsignedInt, .unsigned_integer = value};
}
PlainScalar Float(double value) {
  return PlainScalar{.kind = Kind::kFloat, .number = value};
}

// The reader looks a scalar up by its first character: only these can start anything but text.
enum class Hint { kText, kWord, kDigit, kDot };

Hint HintOf(char first) {
  if (IsAsciiDigit(first) || first == '+' || first == '-') return Hint::kDigit;
  if (first == '.') return Hint::kDot;
  for (char c : std::string_view("yYnNtTfFoO~")) {
    if (first == c) return Hint::kWord;
  }
  return Hint::kText;
}

std::optional<PlainScalar> LookUpWord(std::string_view text) {
  struct Word {
    std::string_view text;
    PlainScalar value;
  };
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  static const std::array<Word, 22> kWords = {{
      {"~", Null()},           {"null", Null()},        {"Null", Null()},
      {"NULL", Null()},        {"true", Bool(true)},    {"True", Bool(true)},
      {"TRUE", Bool(true)},    {"false", Bool(false)},  {"False", Bool(false)},
      {"FALSE", Bool(false)},  {".nan", Float(kNaN)},   {".NaN", Float(kNaN)},
      {".NAN", Float(kNaN)},   {".inf", Float(kInf)},   {".Inf", Float(kInf)},
      {".INF", Float(kInf)},   {"+.inf", Float(kInf)},  {"+.Inf", Float(kInf)},
      {"+.INF", Float(kInf)},  {"-.inf", Float(-kInf)}, {"-.Inf", Float(-kInf)},
      {"-.INF", Float(-kInf)},
  }};
  for (const Word& word : kWords) {
    if (word.text == text) return word.value;
  }
  return std::nullopt;
}

// Go's strconv.ParseUint(s, base, 64); base 0 reads the prefixes 0x, 0o, 0b and a leading 0
// as octal. No sign is allowed. Empty, malformed and overflowing texts give nothing.
std::optional<std::uint64_t> ParseUnsigned(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  if (base == 0) {
    base = 10;
    if (s[0] == '0') {
      const char marker = s.size() >= 3 ? AsciiLower(s[1]) : '\0';
      base = marker == 'b' ? 2 : marker == 'o' ? 8 : marker == 'x' ? 16 : 8;
      s.remove_prefix(base == 8 && marker != 'o' ? 1 : 2);
    }
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (IsAsciiDigit(c)) {
      digit = c - '0';
    } else if (AsciiLower(c) >= 'a' && AsciiLower(c) <= 'z') {
      digit = AsciiLower(c) - 'a' + 10;
    } else {
      return std::nullopt;
    }
    if (digit >= base) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(base);
    const auto d = static_cast<std::uint64_t>(digit);
    if (value > (kMax - d) / b) return std::nullopt;
    value = value * b + d;
  }
  return value;
}

// Go's strconv.ParseInt(s, base, 64): an optional sign, then ParseUnsigned's syntax.
std::optional<std::int64_t> ParseSigned(std::string_view s, int base) {
  if (s.empty()) return std::nullopt;
  const bool negative = s[0] == '-';
  if (s[0] == '+' || s[0] == '-') s.remove_prefix(1);
  const auto magnitude = ParseUnsigned(s, base);
  if (!magnitude) return std::nullopt;
  constexpr std::uint64_t kCutoff = std::uint64_t{1} << 63;
  if (!negative && *magnitude >= kCutoff) return std::nullopt;
  if (negative && *magnitude > kCutoff) return std::nullopt;
  // Two's complement negation in unsigned arithmetic, so -2^63 does not overflow.
  const std::uint64_t bits = negative ? ~*magnitude + 1 : *magnitude;
  return static_cast<std::int64_t>(bits);
}

// [-+]?(\.[0-9]+|[0-9]+(\.[0-9]*)?)([eE][-+]?[0-9]+)?
bool IsDecimalFloat(std::string_view s) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < s.size() && IsAsciiDigit(s[i])) ++i;
    return i - start;
  };
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (digits() == 0) return false;
  } else {
    if (digits() == 0) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      digits();
    }
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == s.size();
}

// For a text that IsDecimalFloat accepts and whose value is out of the double range: whether
// it is too large (rather than too small). Its first nonzero digit decides.
bool IsBeyondLargest(std::string_view s) {
  long long exponent10 = 0;
  bool seen_point = false;
  bool found = false;
  long long integer_digits_after_first = 0;
  long long fraction_position = 0;
  std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
    if (s[i] == '.') {
      seen_point = true;
      continue;
    }
    if (seen_point) ++fraction_position;
    if (!found && s[i] != '0') {
      found = true;
      exponent10 = seen_point ? -fraction_position : 0;
    } else if (found && !seen_point) {
      ++integer_digits_after_first;
    }
  }
  exponent10 += integer_digits_after_first;
  if (i < s.size()) {
    std::string_view exponent = s.substr(i + 1);
    const bool negative = exponent[0] == '-';
    if (exponent[0] == '+' || exponent[0] == '-') exponent.remove_prefix(1);
    long long value = 0;
    for (char c : exponent) value = std::min<long long>(value * 10 + (c - '0'), 1'000'000'000);
    exponent10 += negative ? -value : value;
  }
  return exponent10 >= 0;
}

// Go's strconv.ParseFloat on a text that IsDecimalFloat accepts: overflow is an error,
// underflow reads as zero.
std::optional<double> ParseDecimalFloat(std::string_view s) {
  const bool negative = s[0] == '-';
  std::string_view unsigned_part = s;
  if (s[0] == '+' || s[0] == '-') unsigned_part.remove_prefix(1);
  double value = 0;
  const auto [end, ec] =
      std::from_chars(unsigned_part.data(), unsigned_part.data() + unsigned_part.size(), value);
  if (ec == std::errc::result_out_of_range) {
    if (IsBeyondLargest(s)) return std::nullopt;
    value = 0;
  } else if (ec != std::errc() || end != unsigned_part.data() + unsigned_part.size()) {
    return std::nullopt;
  }
  return negative ? -value : value;
}

std::string WithoutUnderscores(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c != '_') out.push_back(c);
  }
  return out;
}

PlainScalar ResolveDotted(std::string_view text) {
  if (text.find('_') != std::string_view::npos && !encoding::UnderscoresSeparateDigits(text))
    return Text();
  const std::string plain = WithoutUnderscores(text);
  if (!IsDecimalFloat(plain)) return Text();
  if (auto value = ParseDecimalFloat(plain)) return Float(*value);
  return Text();
}

PlainScalar ResolveNumeric(std::string_view text) {
  const std::string plain = WithoutUnderscores(text);
  if (auto value = ParseSigned(plain, 0)) return Int(*value);
  if (auto value = ParseUnsigned(plain, 0)) return UnsignedInt(*value);
  if (IsDecimalFloat(plain)) {
    if (auto value = ParseDecimalFloat(plain)) return Float(*value);
  }
  // The reader's own retry for binary and 0o octal, which (unlike ParseInt) lets a sign
  // follow the prefix: "0b-101" is -5.
  const std::string_view p = plain;
  for (const auto& [prefix, base] : {std::pair{std::string_view("0b"), 2}, {"0o", 8}}) {
    if (p.starts_with(prefix)) {
      if (auto value = ParseSigned(p.substr(2), base)) return Int(*value);
      if (auto value = ParseUnsigned(p.substr(2), base)) return UnsignedInt(*value);
      break;
    }
    if (p.size() >= 3 && p[0] == '-' && p.substr(1).starts_with(prefix)) {
      if (auto value = ParseSigned("-" + std::string(p.substr(3)), base)) return Int(*value);
      break;
    }
  }
  return Text();
}

}  // namespace

PlainScalar ResolvePlainScalar(std::string_view text) {
  if (text.empty()) return Null();
  const Hint hint = HintOf(text[0]);
  if (hint == Hint::kText) return Text();
  if (auto word = LookUpWord(text)) return *word;
  switch (hint) {
    case Hint::kDot:
      return ResolveDotted(text);
    case Hint::kDigit:
      return ResolveNumeric(text);
    default:
      return Text();
  }
}

}  // namespace orvo::config
