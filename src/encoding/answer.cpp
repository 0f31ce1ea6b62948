#include "encoding/answer.h"

#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/unicode.h"
#include "encoding/json_escapes.h"
#include "encoding/json_scanner.h"

namespace orvo::encoding {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxDepth = kMaxJsonDepth;
constexpr int kNumberOutOfRange = 406;  // nlohmann's id for a number beyond a double

// What reading an answer may cost beyond the answer itself, by the estimate below: the value
// tree, the copy made by the pre-pass, and the parser's buffer for the longest string. A
// 16 MiB answer of tiny values would need several times this in nlohmann's representation
// (about 700 MB for 4M empty arrays), so such an answer is refused rather than read; real
// directives stay far below it.
constexpr std::size_t kReadBudgetBytes = 96u << 20;

// Estimated peak heap cost of the pieces of the tree (glibc chunks, x86-64, libstdc++).
constexpr std::size_t kSlotBytes = 48;       // a value in its parent array, with growth slack
                                             // and the old buffer while the array grows
constexpr std::size_t kArrayBytes = 32;      // the std::vector of an array
constexpr std::size_t kObjectBytes = 64;     // the std::map of an object
constexpr std::size_t kMemberBytes = 96;     // a std::map node with a short key
constexpr std::size_t kStringBytes = 48;     // the std::string of a string value
constexpr std::size_t kShortTextBytes = 15;  // texts this short live inside std::string

std::size_t TextHeapBytes(std::size_t length) {
  if (length <= kShortTextBytes) return 0;
  return (length + 1 + 8 + 15) / 16 * 16;
}

// ---------------------------------------------------------------------------------------
// Pre-pass: nlohmann refuses invalid UTF-8 and unpaired surrogate escapes, where Go's
// decoder reads each as U+FFFD.

// Finds what Go's decoder reads as U+FFFD: each invalid UTF-8 byte, and inside strings each
// surrogate escape without its partner. Calls replace(position, length, replacement) for each,
// in order.
template <typename Replace>
void FindInvalidText(std::string_view text, Replace replace) {
  bool in_string = false;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      const unicode::Rune rune = unicode::DecodeRune(text.substr(i));
      if (rune.value == unicode::kReplacement && rune.size == 1) {
        replace(i, 1, std::string_view("\xEF\xBF\xBD"));
      }
      i += rune.size;
      continue;
    }
    if (byte == '"') {
      in_string = !in_string;
      ++i;
      continue;
    }
    if (!in_string || byte != '\\') {
      ++i;
      continue;
    }
    const int unit = EscapedUnit(text, i);
    if (unit < 0) {
      // Another escape (or a malformed one, which the parser reports): step over the escaped
      // character unless it starts a multi-byte sequence, which the loop checks.
      i += (i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0x80) ? 2 : 1;
      continue;
    }
    if (IsHighSurrogate(unit) && IsLowSurrogate(EscapedUnit(text, i + 6))) {
      i += 12;  // a valid pair
    } else if (IsHighSurrogate(unit) || IsLowSurrogate(unit)) {
      replace(i, 6, std::string_view("\\ufffd"));
      i += 6;
    } else {
      i += 6;
    }
  }
}

// The text with the replacements made, or nothing when it needs none, so that a valid
// answer is parsed without a copy. The copy is sized exactly: it may be three times the
// answer, and growing it by doubling would cost more.
std::optional<std::string> ReplaceInvalidText(std::string_view text) {
  std::size_t replaced_size = text.size();
  bool any = false;
  FindInvalidText(text, [&](std::size_t, std::size_t length, std::string_view with) {
    replaced_size += with.size() - length;
    any = true;
  });
  if (!any) return std::nullopt;

  std::string out;
  out.reserve(replaced_size);
  std::size_t copied = 0;  // text[0, copied) is in out already
  FindInvalidText(text, [&](std::size_t pos, std::size_t length, std::string_view with) {
    out.append(text, copied, pos - copied);
    out.append(with);
    copied = pos + length;
  });
  out.append(text, copied, text.size() - copied);
  return out;
}

// ---------------------------------------------------------------------------------------
// Building the value: nlohmann's DOM builder, with Go's depth limit, a memory budget, numbers
// kept as doubles, and a top level other than an object checked for syntax but not stored.

class AnswerBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
  using Base = nlohmann::detail::json_sax_dom_parser<Json>;

 public:
  // `spent_bytes`: what the reading has cost already (the pre-pass copy).
  // `any_top_level`: keep a top level of any kind instead of only an object or null.
  // `build`: false checks the text only, building nothing and spending from no budget.
  AnswerBuilder(Json& result, std::size_t spent_bytes, bool any_top_level, bool build)
      : Base(result, /*allow_exceptions_=*/false),
        spent_bytes_(spent_bytes),
        any_top_level_(any_top_level),
        budgeted_(build),
        discarding_(!build) {}

  bool null() { return Value(kSlotBytes, "null") && (discarding_ || Base::null()); }
  bool boolean(bool value) {
    return Value(kSlotBytes, "bool") && (discarding_ || Base::boolean(value));
  }
  // Numbers reach callers as doubles, as in Go's generic values.
  bool number_integer(number_integer_t value) { return Number(static_cast<double>(value)); }
  bool number_unsigned(number_unsigned_t value) { return Number(static_cast<double>(value)); }
  bool number_float(number_float_t value, const string_t& /*text*/) { return Number(value); }
  bool string(string_t& value) {
    // The parser collects each string in one buffer that it keeps and grows by doubling,
    // so up to twice the longest string stays held besides the tree.
    if (value.size() > longest_string_) {
      spent_bytes_ += 2 * (value.size() - longest_string_);
      longest_string_ = value.size();
    }
    return Value(kSlotBytes + kStringBytes + TextHeapBytes(value.size()), "string") &&
           (discarding_ || Base::string(value));
  }
  bool binary(binary_t& /*value*/) { return false; }  // JSON text has no binary values

  bool start_object(std::size_t size) {
    return Open('{') && Value(kSlotBytes + kObjectBytes, "object") &&
           (discarding_ || Base::start_object(size));
  }
  bool key(string_t& name) {
    if (discarding_) return true;
    return Spend(kMemberBytes + TextHeapBytes(name.size())) && Base::key(name);
  }
  bool end_object() {
    --depth_;
    return discarding_ || Base::end_object();
  }
  bool start_array(std::size_t size) {
    return Open('[') && Value(kSlotBytes + kArrayBytes, "array") &&
           (discarding_ || Base::start_array(size));
  }
  bool end_array() {
    --depth_;
    return discarding_ || Base::end_array();
  }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string& last_token, const Exception& ex) {
    // The message quotes the token read last, which is the answer's own text: it is cut out,
    // so that the message's phrases alone say what went wrong (a string holding the words
    // "unexpected end of input" is not the end of the input).
    std::string message = ex.what();
    const std::string quoted = "; last read: '" + last_token + "'";
    if (const std::size_t at = message.find(quoted); at != std::string::npos) {
      message.erase(at, quoted.size());
    }
    syntax_ = SyntaxFault{position, last_token, ex.id, std::move(message)};
    return false;
  }

  // Set when the builder itself stopped the parse.
  const std::optional<std::string>& refusal() const { return refusal_; }
  struct SyntaxFault {
    std::size_t position;  // bytes read when the parser stopped
    std::string last_token;
    int id;
    std::string message;
  };
  const std::optional<SyntaxFault>& syntax() const { return syntax_; }
  // The kind of a top level that is neither an object nor null ("array", "string", ...).
  const char* wrong_top_kind() const { return wrong_top_kind_; }

 private:
  bool Number(double value) {
    static const string_t kNoText;
    return Value(kSlotBytes, "number") && (discarding_ || Base::number_float(value, kNoText));
  }

  bool Open(char bracket) {
    if (++depth_ > kMaxDepth) {
      refusal_ = std::string("invalid character '") + bracket + "' exceeded max depth";
      return false;
    }
    return true;
  }

  // Called for every value: decides at the first one whether the answer is kept.
  bool Value(std::size_t cost, const char* kind) {
    if (!started_) {
      started_ = true;
      const std::string_view kept_kind = kind;
      if (!any_top_level_ && kept_kind != "object" && kept_kind != "null") {
        wrong_top_kind_ = kind;
        discarding_ = true;
      }
    }
    // A top level that is not kept costs nothing but the parser's string buffer.
    return Spend(discarding_ ? 0 : cost);
  }

  bool Spend(std::size_t cost) {
    if (!budgeted_) return true;
    spent_bytes_ += cost;
    if (spent_bytes_ > kReadBudgetBytes) {
      refusal_ = "answer too large: reading it would need more than " +
                 std::to_string(kReadBudgetBytes >> 20) + " MiB of memory";
      return false;
    }
    return true;
  }

  std::size_t depth_ = 0;
  std::size_t spent_bytes_;
  bool any_top_level_;
  bool budgeted_;
  std::size_t longest_string_ = 0;
  bool started_ = false;
  bool discarding_;
  const char* wrong_top_kind_ = nullptr;
  std::optional<std::string> refusal_;
  std::optional<SyntaxFault> syntax_;
};

// ---------------------------------------------------------------------------------------
// Error texts in the shape of Go's encoding/json.

// A byte shown as Go's quoteChar shows it: the byte taken as the code point U+00XX and
// quoted as strconv.Quote would, between single quotes.
std::string QuoteChar(unsigned char c) {
  switch (c) {
    case '\'':
      return "'\\''";
    case '\a':
      return "'\\a'";
    case '\b':
      return "'\\b'";
    case '\f':
      return "'\\f'";
    case '\n':
      return "'\\n'";
    case '\r':
      return "'\\r'";
    case '\t':
      return "'\\t'";
    case '\v':
      return "'\\v'";
    case '\\':
      return "'\\\\'";
    default:
      break;
  }
  char text[12];
  if (c < 0x20 || c == 0x7f) {
    std::snprintf(text, sizeof text, "'\\x%02x'", c);
  } else if (c < 0x7f) {
    std::snprintf(text, sizeof text, "'%c'", c);
  } else if (c < 0xa1 || c == 0xad) {  // C1 controls, no-break space, soft hyphen
    std::snprintf(text, sizeof text, "'\\u%04x'", c);
  } else {
    std::string quoted = "'";
    unicode::AppendUtf8(quoted, c);
    return quoted + "'";
  }
  return text;
}

bool Contains(std::string_view message, std::string_view part) {
  return message.find(part) != std::string_view::npos;
}

bool IsLiteralChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
         c == '+' || c == '-';
}

// Where in the text the parser stood, told from nlohmann's message as a phrase of the error
// text ("in string literal", "after object key", "looking for beginning of value"), the words
// Go's encoding/json uses. `inside_literal` tells whether the offending byte follows the start
// of a literal rather than starting a token.
std::string_view Situation(std::string_view message, bool inside_literal) {
  if (Contains(message, "expected end of input")) return "after top-level value";
  if (Contains(message, "after backslash")) return "in string escape code";
  if (Contains(message, "4 hex digits")) return "in \\u hexadecimal character escape";
  if (Contains(message, "invalid string")) return "in string literal";
  if (Contains(message, "invalid number")) return "in numeric literal";
  if (Contains(message, "invalid literal") && inside_literal) return "in literal";
  if (Contains(message, "while parsing object key")) {
    return "looking for beginning of object key string";
  }
  if (Contains(message, "while parsing object separator")) return "after object key";
  if (Contains(message, "while parsing object")) return "after object key:value pair";
  if (Contains(message, "while parsing array")) return "after array element";
  return "looking for beginning of value";
}

Error SyntaxError(std::string_view text, const AnswerBuilder::SyntaxFault& fault) {
  const std::string_view message = fault.message;
  if (fault.id == kNumberOutOfRange) {
    return Error{"json: cannot unmarshal number " + fault.last_token +
                 " into Go value of type float64"};
  }
  if (Contains(message, "unexpected end of input") || fault.position == 0 ||
      fault.position > text.size()) {
    return Error{"unexpected end of JSON input"};
  }
  // The parser stops just after the offending byte, or after a whole token that is
  // well-formed but out of place; Go names the first byte of such a token.
  std::size_t at = fault.position - 1;
  if (Contains(message, "unexpected")) {
    while (at > 0 && IsLiteralChar(text[at]) && IsLiteralChar(text[at - 1])) {
      // In "01" the 0 is a whole number and the 1 the misplaced token.
      const bool zero_before = text[at - 1] == '0' && text[at] >= '0' && text[at] <= '9' &&
                               (at < 2 || !IsLiteralChar(text[at - 2]) || text[at - 2] == '-');
      if (zero_before) break;
      --at;
    }
  }
  const bool inside_literal = at > 0 && IsLiteralChar(text[at - 1]);
  return Error{"invalid character " + QuoteChar(static_cast<unsigned char>(text[at])) + " " +
               std::string(Situation(message, inside_literal))};
}

// Reads one JSON text; `any_top_level` keeps a top level of any kind, `build` false only
// checks it.
Result<Json> Read(std::string_view text, bool any_top_level, bool build) {
  // nlohmann skips a byte order mark; Go refuses it.
  if (text.starts_with("\xEF\xBB\xBF")) {
    return Error{"invalid character " + QuoteChar(0xEF) + " looking for beginning of value"};
  }
  const std::optional<std::string> replaced = ReplaceInvalidText(text);
  const std::string_view input = replaced ? std::string_view(*replaced) : text;

  Json root;
  AnswerBuilder builder(root, replaced ? replaced->size() : 0, any_top_level, build);
  bool parsed = false;
  try {
    parsed = Json::sax_parse(input.data(), input.data() + input.size(), &builder);
  } catch (const Json::exception& e) {
    return Error{std::string("json: ") + e.what()};
  } catch (const std::bad_alloc&) {
    return Error{"json: out of memory while reading the answer"};
  }
  if (builder.refusal()) return Error{*builder.refusal()};
  const auto& syntax = builder.syntax();
  // Go converts no number of a top level it cannot store, so only the kind is wrong there.
  const bool number_out_of_range = syntax && syntax->id == kNumberOutOfRange;
  if (syntax && !(number_out_of_range && builder.wrong_top_kind())) {
    return SyntaxError(input, *syntax);
  }
  if (builder.wrong_top_kind() != nullptr) {
    return Error{std::string("json: cannot unmarshal ") + builder.wrong_top_kind() +
                 " into Go value of type map[string]interface {}"};
  }
  if (!parsed) return Error{"json: answer could not be read"};
  return root;
}

}  // namespace

Result<Json> ReadAnswer(std::string_view text) {
  Result<Json> answer = Read(text, /*any_top_level=*/false, /*build=*/true);
  if (answer.ok() && answer->is_null()) return Json::object();
  return answer;
}

Result<Json> ReadJsonValue(std::string_view text) {
  return Read(text, /*any_top_level=*/true, /*build=*/true);
}

Result<void> CheckAnswer(std::string_view text) {
  Result<Json> checked = Read(text, /*any_top_level=*/false, /*build=*/false);
  if (!checked.ok()) return checked.error();
  return Ok();
}

}  // namespace orvo::encoding
