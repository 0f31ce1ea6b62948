// How a plain (unquoted, untagged) YAML scalar reads as a typed value, by the rules of Go's
// YAML v3 reader, so that a configuration file means here what it means to that reader.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvo::config {

struct PlainScalar {
  enum class Kind {
    kNull,         // "", "~", "null", "Null", "NULL"
    kBool,         // "true", "True", "TRUE" and the matching false words only
    kInt,          // fits in int64
    kUnsignedInt,  // an integer above the int64 range that fits in uint64
    kFloat,
    kText,  // everything else, including the YAML 1.1 words "yes", "on", "y"
  };
  Kind kind = Kind::kText;
  bool boolean = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_integer = 0;
  double number = 0;
};

// Integers follow Go's strconv.ParseInt with base 0 after every "_" is removed: signs,
// 0x/0o/0b prefixes and the YAML 1.1 octal "017". Floats are decimal with an optional
// exponent ("1e3", ".5", "-.inf", ".nan"); a float beyond the double range stays text and one
// below it reads as zero. Dates and sexagesimal numbers ("1:30") are text.
PlainScalar ResolvePlainScalar(std::string_view text);

}  // namespace orvo::config
