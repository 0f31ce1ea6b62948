#include "encoding/float_text.h"

#include <charconv>
#include <cmath>

namespace orvo::encoding {
namespace {

// A finite value as sign, digits and decimal point: value = 0.DIGITS x 10^point.
struct Decimal {
  bool negative = false;
  char digits[20] = {};
  int count = 0;
  int point = 0;
};

Decimal ShortestDecimal(double finite) {
  Decimal d;
  d.negative = std::signbit(finite);
  if (finite == 0) {
    d.digits[0] = '0';
    d.count = 1;
    d.point = 1;
    return d;
  }
  // std::to_chars gives the shortest round-trip digits; its scientific layout
  // "[-]d[.ddd]e[+-]xx" is taken apart here and laid out again in Go's forms.
  char text[64];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, std::fabs(finite), std::chars_format::scientific);
  (void)ec;  // cannot fail: 64 bytes hold any double in scientific form
  const char* p = text;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.count++] = *p;
  }
  int exponent = 0;
  std::from_chars(p + (p[1] == '+' ? 2 : 1), end, exponent);
  d.point = exponent + 1;
  return d;
}

void AppendFixed(std::string& out, const Decimal& d) {
  if (d.negative) out.push_back('-');
  if (d.point <= 0) {
    out.append("0.");
    out.append(static_cast<std::size_t>(-d.point), '0');
    out.append(d.digits, static_cast<std::size_t>(d.count));
  } else if (d.point >= d.count) {
    out.append(d.digits, static_cast<std::size_t>(d.count));
    out.append(static_cast<std::size_t>(d.point - d.count), '0');
  } else {
    out.append(d.digits, static_cast<std::size_t>(d.point));
    out.push_back('.');
    out.append(d.digits + d.point, static_cast<std::size_t>(d.count - d.point));
  }
}

void AppendExponent(std::string& out, const Decimal& d, int min_exponent_digits) {
  if (d.negative) out.push_back('-');
  out.push_back(d.digits[0]);
  if (d.count > 1) {
    out.push_back('.');
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  const int exponent = d.point - 1;
  out.push_back('e');
  out.push_back(exponent < 0 ? '-' : '+');
  const std::string digits = std::to_string(exponent < 0 ? -exponent : exponent);
  if (static_cast<int>(digits.size()) < min_exponent_digits) {
    out.append(static_cast<std::size_t>(min_exponent_digits) - digits.size(), '0');
  }
  out.append(digits);
}

}  // namespace

void AppendJsonFloat(std::string& out, double finite) {
  const Decimal d = ShortestDecimal(finite);
  const double magnitude = std::fabs(finite);
  if (magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21)) {
    // Go writes e-07 as e-7; exponents of 1e21 and above have two digits anyway.
    AppendExponent(out, d, 1);
  } else {
    AppendFixed(out, d);
  }
}

void AppendShortestG(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
    return;
  }
  if (std::isinf(value)) {
    out.append(value > 0 ? "+Inf" : "-Inf");
    return;
  }
  const Decimal d = ShortestDecimal(value);
  // Go decides with precision 6 whatever the number of shortest digits.
  const int exponent = value == 0 ? 0 : d.point - 1;
  if (exponent < -4 || exponent >= 6) {
    AppendExponent(out, d, 2);
  } else {
    AppendFixed(out, d);
  }
}

}  // namespace orvo::encoding
