// Base64 in the standard and URL-safe alphabets, decoding exactly as Go's encoding/base64.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::encoding {

enum class Base64Alphabet { kStandard, kUrl };
enum class Base64Padding { kPadded, kUnpadded };

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding);
// The same text appended to `out`, so that a buffer kept between calls is written in place.
void AppendBase64(std::string& out, std::string_view bytes, Base64Alphabet alphabet,
                  Base64Padding padding);

// Carriage returns and line feeds are skipped and the spare bits of the last character are
// not checked, as in Go; any other fault gives "illegal base64 data at input byte N". N counts
// every input byte, line breaks included: the position of a character outside the alphabet
// or of an "=" with fewer than two characters before it in its group; for a text that ends
// inside a group where that is a fault, the text's length less the group's characters so
// far; for one "=" where two are due, the text's length when the text ends there and else
// the byte before what stands in the second one's place; for data after the padding, its
// position. These are the offsets Go's encoding/base64 reports.
Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet,
                                 Base64Padding padding);
// The same, the bytes written over the content of `out` (its capacity reused); on an error
// what `out` holds is unspecified.
Result<void> Base64DecodeInto(std::string& out, std::string_view text, Base64Alphabet alphabet,
                              Base64Padding padding);

}  // namespace orvo::encoding
