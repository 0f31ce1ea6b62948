// The JSON writer for bodies sent to the server: Go's encoding/json text, byte for byte.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::encoding {

// Streams one JSON value into a string, with no white space. Callers write members in the
// order they want them sent; the writer adds the commas and colons. Output follows Go's
// encoding/json: numbers as it writes a float64, strings with <, >, &, U+2028 and U+2029
// escaped and each invalid UTF-8 byte written as \ufffd.
//
// A value that cannot be written (NaN, an infinity) does not stop the caller mid-record: the
// writer remembers the first such error and Finish() reports it, so nothing half-written can
// be sent.
class JsonWriter {
 public:
  // Writes into a string of its own, handed over by Finish().
  JsonWriter() = default;
  // Writes into `out` in place of its content, so that a buffer kept between bodies keeps its
  // capacity; Check() then reports the first error.
  explicit JsonWriter(std::string& out) : out_(&out) { out.clear(); }
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  // The name of the next object member; the member's value follows.
  void Key(std::string_view name);

  void String(std::string_view text);
  // A float64; NaN and the infinities fail the write with "json: unsupported value: NaN"
  // (or +Inf, -Inf).
  void Number(double value);
  void Integer(std::int64_t value);
  void Bool(bool value);
  void Null();

  // An object of text members in the keys' raw byte order, as Go writes a map[string]string
  // (std::map<std::string, ...> compares bytes as unsigned char, which is that order).
  void StringMap(const std::map<std::string, std::string>& members);

  // The text written, or the first error met while writing.
  Result<std::string> Finish() &&;
  // The first error met while writing, if any.
  Result<void> Check() const;

 private:
  void BeforeValue();
  void AppendQuoted(std::string_view text);

  std::string own_;
  std::string* out_ = &own_;
  std::optional<Error> error_;
  bool after_value_ = false;  // a comma is due before the next value or key
};

}  // namespace orvo::encoding
