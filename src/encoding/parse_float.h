// Number parsing as Go's strconv.ParseFloat(text, 64).
#pragma once

#include <string_view>

#include "base/result.h"

namespace orvo::encoding {

// The whole text must be a number: decimal or hexadecimal float, optional sign (a leading "+"
// too), "_" between digits as Go allows it, "inf"/"infinity"/"nan" in any letter case. No
// white space is trimmed. Underflow gives 0 without an error; overflow gives an error
// (Go returns ±Inf together with its range error). Errors read as Go's:
// `strconv.ParseFloat: parsing "x": invalid syntax` / `... value out of range`.
Result<double> ParseFloat(std::string_view text);

// Go's rule for "_" in a number's text: only between digits, or between a base prefix
// (0b, 0o, 0x) and a digit. An optional sign in front is skipped.
bool UnderscoresSeparateDigits(std::string_view text);

}  // namespace orvo::encoding
