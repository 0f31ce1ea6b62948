#include "encoding/json_scanner.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/unicode.h"
#include "encoding/json_escapes.h"

namespace orvo::encoding {
namespace {

// For a number that std::from_chars finds out of range: whether it is too large (rather than
// too small) for a double, from the decimal exponent of its first significant digit.
bool TooLarge(std::string_view number) {
  std::size_t i = number.starts_with('-') ? 1 : 0;
  std::int64_t leading = 0;  // decimal exponent of the first non-zero digit, before "e"
  bool found = false;
  std::int64_t integer_digits = 0;
  for (; i < number.size() && IsAsciiDigit(number[i]); ++i) {
    if (!found && number[i] != '0') {
      found = true;
      leading = -integer_digits;  // corrected by the count of integer digits below
    }
    ++integer_digits;
  }
  if (found) leading += integer_digits - 1;
  if (i < number.size() && number[i] == '.') {
    for (std::int64_t place = 1; ++i < number.size() && IsAsciiDigit(number[i]); ++place) {
      if (!found && number[i] != '0') {
        found = true;
        leading = -place;
      }
    }
  }
  std::int64_t exponent = 0;
  if (i < number.size()) {  // 'e' or 'E'
    ++i;
    const bool negative = number[i] == '-';
    if (number[i] == '-' || number[i] == '+') ++i;
    for (; i < number.size(); ++i) {
      // Far beyond any double either way; stop growing.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (number[i] - '0');
    }
    if (negative) exponent = -exponent;
  }
  return found && leading + exponent > 0;
}

}  // namespace

JsonScanner::StringScan JsonScanner::ScanString(std::string_view text, std::size_t open) {
  std::size_t i = open + 1;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '"') return {true, i + 1};
    if (byte == '\\') {
      if (i + 1 >= text.size()) return {false, i};
      switch (text[i + 1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          i += 2;
          continue;
        case 'u':
          if (EscapedUnit(text, i) < 0) return {false, i};
          i += 6;
          continue;
        default:
          return {false, i};
      }
    }
    if (byte < 0x20) return {false, i};
    ++i;  // bytes that are not UTF-8 are read as U+FFFD
  }
  return {false, text.size()};
}

void AppendStringContents(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const unicode::Rune rune = unicode::DecodeRune(text.substr(i));
      if (rune.value == unicode::kReplacement && rune.size == 1) {
        out.append("\xEF\xBF\xBD");
      } else {
        out.append(text, i, rune.size);
      }
      i += rune.size;
      continue;
    }
    if (byte != '\\') {
      // The longest run of plain ASCII at once.
      std::size_t run = i + 1;
      while (run < text.size() && text[run] != '\\' &&
             static_cast<unsigned char>(text[run]) < 0x80) {
        ++run;
      }
      out.append(text, i, run - i);
      i = run;
      continue;
    }
    const char escaped = text[i + 1];
    if (escaped != 'u') {
      switch (escaped) {
        case 'b':
          out.push_back('\b');
          break;
        case 'f':
          out.push_back('\f');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        default:  // '"', '\\', '/'
          out.push_back(escaped);
          break;
      }
      i += 2;
      continue;
    }
    const int unit = EscapedUnit(text, i);
    if (IsHighSurrogate(unit)) {
      const int low = EscapedUnit(text, i + 6);
      if (IsLowSurrogate(low)) {
        unicode::AppendUtf8(out, CombineSurrogates(unit, low));
        i += 12;
        continue;
      }
    }
    unicode::AppendUtf8(out, IsHighSurrogate(unit) || IsLowSurrogate(unit)
                                 ? char32_t{unicode::kReplacement}
                                 : static_cast<char32_t>(unit));
    i += 6;
  }
}

std::string JsonScanner::Text() const {
  const std::string_view contents = text_.substr(begin_ + 1, end_ - begin_ - 2);
  std::string out;
  out.reserve(contents.size());  // the size read, unless bytes that are not UTF-8 grow it
  AppendStringContents(out, contents);
  return out;
}

JsonScanner::Token JsonScanner::Fail() {
  failed_ = true;
  begin_ = end_ = pos_;
  return Token::kError;
}

JsonScanner::Token JsonScanner::Next() {
  if (failed_) return Token::kError;
  while (true) {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
    // nlohmann's reader takes a NUL byte between tokens for the end of the text.
    if (pos_ >= text_.size() || text_[pos_] == '\0') {
      if (expect_ != Expect::kNothing) return Fail();
      begin_ = end_ = pos_;
      return Token::kEnd;
    }
    const char c = text_[pos_];
    switch (expect_) {
      case Expect::kNothing:
        return Fail();
      case Expect::kColon:
        if (c != ':') return Fail();
        ++pos_;
        expect_ = Expect::kValue;
        continue;
      case Expect::kCommaOrEnd: {
        const char close = open_.back() == '{' ? '}' : ']';
        if (c == ',') {
          ++pos_;
          expect_ = open_.back() == '{' ? Expect::kKey : Expect::kValue;
          continue;
        }
        if (c != close) return Fail();
        begin_ = pos_;
        end_ = ++pos_;
        open_.pop_back();
        return AfterValue(close == '}' ? Token::kEndObject : Token::kEndArray);
      }
      case Expect::kFirstKeyOrEnd:
        if (c == '}') {
          begin_ = pos_;
          end_ = ++pos_;
          open_.pop_back();
          return AfterValue(Token::kEndObject);
        }
        [[fallthrough]];
      case Expect::kKey: {
        if (c != '"') return Fail();
        const StringScan scan = ScanString(text_, pos_);
        if (!scan.ok) return Fail();
        begin_ = pos_;
        end_ = pos_ = scan.at;
        expect_ = Expect::kColon;
        return Token::kKey;
      }
      case Expect::kFirstValueOrEnd:
        if (c == ']') {
          begin_ = pos_;
          end_ = ++pos_;
          open_.pop_back();
          return AfterValue(Token::kEndArray);
        }
        return Value(c);
      case Expect::kValue:
        return Value(c);
    }
  }
}

JsonScanner::Token JsonScanner::Value(char c) {
  begin_ = pos_;
  switch (c) {
    case '{':
    case '[':
      if (open_.size() >= kMaxJsonDepth) return Fail();
      open_.push_back(c);
      end_ = ++pos_;
      expect_ = c == '{' ? Expect::kFirstKeyOrEnd : Expect::kFirstValueOrEnd;
      return c == '{' ? Token::kBeginObject : Token::kBeginArray;
    case '"': {
      const StringScan scan = ScanString(text_, pos_);
      if (!scan.ok) return Fail();
      end_ = pos_ = scan.at;
      return AfterValue(Token::kString);
    }
    case 't':
      return ScanLiteral("true") ? AfterValue(Token::kTrue) : Fail();
    case 'f':
      return ScanLiteral("false") ? AfterValue(Token::kFalse) : Fail();
    case 'n':
      return ScanLiteral("null") ? AfterValue(Token::kNull) : Fail();
    default:
      return ScanNumber() ? AfterValue(Token::kNumber) : Fail();
  }
}

JsonScanner::Token JsonScanner::AfterValue(Token token) {
  expect_ = open_.empty() ? Expect::kNothing : Expect::kCommaOrEnd;
  return token;
}

bool JsonScanner::ScanLiteral(std::string_view literal) {
  if (text_.substr(pos_, literal.size()) != literal) return false;
  end_ = pos_ += literal.size();
  return true;
}

bool JsonScanner::ScanNumber() {
  std::size_t i = pos_;
  if (i < text_.size() && text_[i] == '-') ++i;
  if (i >= text_.size() || !IsAsciiDigit(text_[i])) return false;
  bool integer = true;
  if (text_[i++] != '0') {
    while (i < text_.size() && IsAsciiDigit(text_[i])) ++i;
  }
  if (i < text_.size() && text_[i] == '.') {
    integer = false;
    if (++i >= text_.size() || !IsAsciiDigit(text_[i])) return false;
    while (i < text_.size() && IsAsciiDigit(text_[i])) ++i;
  }
  if (i < text_.size() && (text_[i] == 'e' || text_[i] == 'E')) {
    integer = false;
    if (++i < text_.size() && (text_[i] == '+' || text_[i] == '-')) ++i;
    if (i >= text_.size() || !IsAsciiDigit(text_[i])) return false;
    while (i < text_.size() && IsAsciiDigit(text_[i])) ++i;
  }
  const std::string_view number = text_.substr(pos_, i - pos_);
  end_ = pos_ = i;
  // nlohmann reads a number without fraction or exponent as an integer when it fits one, so
  // -0 loses its sign; every other such integer converts to the double that from_chars gives.
  if (integer && number == "-0") {
    number_ = 0;
    return true;
  }
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), number_);
  if (error == std::errc::result_out_of_range) {
    if (TooLarge(number)) return false;  // Go cannot store it in a float64 either
    number_ = number.starts_with('-') ? -0.0 : 0.0;
    return true;
  }
  return error == std::errc() && end == number.data() + number.size();
}

bool JsonScanner::SkipValue(Token first) {
  if (first == Token::kError) return false;
  if (first != Token::kBeginObject && first != Token::kBeginArray) return true;
  std::size_t depth = 1;
  while (depth > 0) {
    switch (Next()) {
      case Token::kBeginObject:
      case Token::kBeginArray:
        ++depth;
        break;
      case Token::kEndObject:
      case Token::kEndArray:
        --depth;
        break;
      case Token::kError:
      case Token::kEnd:
        return false;
      default:
        break;
    }
  }
  return true;
}

}  // namespace orvo::encoding
