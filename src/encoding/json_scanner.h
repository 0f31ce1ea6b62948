// A JSON text walked token by token, accepting exactly what the answer reader accepts and
// building nothing: what a caller does not keep costs no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::encoding {

// Nesting deeper than this is refused, as Go's encoding/json does.
inline constexpr std::size_t kMaxJsonDepth = 10000;

// Accepts what ReadAnswer accepts (RFC 8259 text nested at most kMaxJsonDepth deep; a NUL byte
// outside strings ends the text, as for nlohmann's reader; bytes that are not UTF-8 are allowed
// inside strings and read as U+FFFD) and stops with kError at the first thing it does not. It
// says nothing about why: ReadAnswer gives that text. Strings and numbers are only checked
// while walking; their values are worked out when asked for.
class JsonScanner {
 public:
  enum class Token : std::uint8_t {
    kBeginObject,
    kEndObject,
    kBeginArray,
    kEndArray,
    kKey,  // a member name
    kString,
    kNumber,
    kTrue,
    kFalse,
    kNull,
    kEnd,    // one whole value and nothing but white space after it
    kError,  // not accepted; every later call returns kError too
  };

  explicit JsonScanner(std::string_view text) : text_(text) {}

  Token Next();

  // Where the last token lies in the text: [TokenBegin, TokenEnd), quotes included.
  std::size_t TokenBegin() const { return begin_; }
  std::size_t TokenEnd() const { return end_; }

  // The last kKey or kString as the answer reader reads it: escapes undone, each byte that is
  // not UTF-8 and each surrogate escape without its partner as U+FFFD.
  std::string Text() const;
  // The last kNumber as a double, as the answer reader reads it (-0 written without a
  // fraction or exponent reads as 0).
  double Number() const { return number_; }

  // Walks past the rest of the value whose first token was `first`; false on an error.
  bool SkipValue(Token first);

  // A string token from its opening quote at `open`. Accepted: `at` is just past the closing
  // quote. Not accepted: `at` is its first bad escape or control byte, or the text's size
  // when it never closes.
  struct StringScan {
    bool ok;
    std::size_t at;
  };
  static StringScan ScanString(std::string_view text, std::size_t open);

 private:
  enum class Expect : std::uint8_t {
    kValue,
    kFirstValueOrEnd,  // just after [
    kFirstKeyOrEnd,    // just after {
    kKey,              // after a comma in an object
    kColon,
    kCommaOrEnd,
    kNothing,  // after the top-level value
  };

  Token Fail();
  Token Value(char c);
  Token AfterValue(Token token);
  bool ScanNumber();
  bool ScanLiteral(std::string_view literal);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  double number_ = 0;
  Expect expect_ = Expect::kValue;
  bool failed_ = false;
  std::vector<char> open_;  // '{' or '[' per open container
};

// Appends the UTF-8 text of a JSON string's contents (the bytes between its quotes, already
// accepted by JsonScanner::ScanString) as the answer reader reads them.
void AppendStringContents(std::string& out, std::string_view contents);

}  // namespace orvo::encoding
