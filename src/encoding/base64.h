// Base64 in the standard and URL-safe alphabets, decoding exactly as Go's encoding/base64.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::encoding {

enum class Base64Alphabet { kStandard, kUrl };
enum class Base64Padding { kPadded, kUnpadded };

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding);

// Carriage returns and line feeds are skipped and the spare bits of the last character are
// not checked, as in Go; any other fault gives "illegal base64 data at input byte N" with
// Go's offset N.
Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet,
                                 Base64Padding padding);

}  // namespace orvo::encoding
