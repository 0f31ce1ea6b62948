/*
 * Appends JSON text straight to the string behind out_, keeping one flag, after_value_, as its
 * whole memory of position. Values and keys ask BeforeValue for a comma first, then set the flag
 * for whatever follows. Nesting is not tracked, so matching Begin and End calls and a Key before
 * each member value are the caller's duty. An unwritable number is remembered in error_ while
 * writing goes on, and surfaces only in Finish or Check.
 */
#include "encoding/json_writer.h"

#include <array>
#include <charconv>
#include <cmath>

#include "base/ascii.h"
#include "base/unicode.h"
#include "encoding/float_text.h"

namespace orvo::encoding {
namespace {

// ASCII bytes written as they are: everything from the space up, except the quote, the
// backslash and the characters Go escapes for HTML (<, >, &). DEL is written raw.
constexpr std::array<bool, 128> MakeSafeAscii() {
  std::array<bool, 128> safe{};
  for (int c = 0x20; c < 0x80; ++c) safe[c] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) safe[static_cast<unsigned char>(c)] = false;
  return safe;
}
// Has entries for bytes below 0x80 only, so AppendQuoted tests for that before it indexes.
constexpr std::array<bool, 128> kSafeAscii = MakeSafeAscii();

}  // namespace

// One flag is enough at any depth because opening a container clears it and closing one sets it.
// In [1,{}] it is set after 1, which gives the comma, cleared by { and set again by }.
void JsonWriter::BeforeValue() {
  if (after_value_) out_->push_back(',');
}

void JsonWriter::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  after_value_ = false;
}

void JsonWriter::EndObject() {
  out_->push_back('}');
  // The closed container is itself a value of its parent, so a comma is due after it even when it
  // was empty.
  after_value_ = true;
}

void JsonWriter::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  after_value_ = false;
}

void JsonWriter::EndArray() {
  out_->push_back(']');
  after_value_ = true;
}

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  AppendQuoted(name);
  out_->push_back(':');
  // Without this the member's value would get a comma straight after the colon.
  after_value_ = false;
}

void JsonWriter::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(text);
  after_value_ = true;
}

void JsonWriter::Number(double value) {
  BeforeValue();
  if (std::isfinite(value)) {
    AppendJsonFloat(*out_, value);
  } else {
    if (!error_) {
      std::string text = "json: unsupported value: ";
      AppendShortestG(text, value);
      error_ = Error{std::move(text)};
    }
    out_->append("null");  // keeps the text well-formed; Finish() reports the error anyway
  }
  after_value_ = true;
}

void JsonWriter::Integer(std::int64_t value) {
  BeforeValue();
  // The longest int64 text, -9223372036854775808, takes 20 bytes, so to_chars cannot run out of
  // room and its error code needs no check. It writes no terminating NUL; result.ptr marks the
  // end.
  char text[24];
  const auto result = std::to_chars(text, text + sizeof text, value);
  out_->append(text, result.ptr);
  after_value_ = true;
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_->append(value ? "true" : "false");
  after_value_ = true;
}

void JsonWriter::Null() {
  BeforeValue();
  out_->append("null");
  after_value_ = true;
}

void JsonWriter::StringMap(const std::map<std::string, std::string>& members) {
  BeginObject();
  for (const auto& [name, text] : members) {
    Key(name);
    String(text);
  }
  EndObject();
}

// Moves the text out of whatever out_ points at, a caller's buffer included; Check leaves the text
// where it is.
Result<std::string> JsonWriter::Finish() && {
  if (error_) return *error_;
  return std::move(*out_);
}

Result<void> JsonWriter::Check() const {
  if (error_) return *error_;
  return {};
}

void JsonWriter::AppendQuoted(std::string_view text) {
  out_->push_back('"');
  std::size_t start = 0;  // first byte not yet copied
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      if (kSafeAscii[byte]) {
        ++i;
        continue;
      }
      out_->append(text, start, i - start);
      out_->push_back('\\');
      switch (byte) {
        case '"':
        case '\\':
          out_->push_back(static_cast<char>(byte));
          break;
        case '\n':
          out_->push_back('n');
          break;
        case '\r':
          out_->push_back('r');
          break;
        case '\t':
          out_->push_back('t');
          break;
        default:  // other control characters, and <, >, &
          out_->append("u00");
          AppendLowerHex(*out_, byte);
          break;
      }
      start = ++i;
      continue;
    }
    const unicode::Rune rune = unicode::DecodeRune(text.substr(i));
    if (rune.value == unicode::kReplacement && rune.size == 1) {
      out_->append(text, start, i - start);
      out_->append("\\ufffd");
      start = ++i;
      continue;
    }
    // Valid in JSON but not in JavaScript source, so Go escapes them.
    if (rune.value == 0x2028 || rune.value == 0x2029) {
      out_->append(text, start, i - start);
      out_->append(rune.value == 0x2028 ? "\\u2028" : "\\u2029");
      i += rune.size;
      start = i;
      continue;
    }
    i += rune.size;
  }
  out_->append(text, start, text.size() - start);
  out_->push_back('"');
}

}  // namespace orvo::encoding
