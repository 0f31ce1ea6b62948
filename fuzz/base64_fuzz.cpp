// Both base64 decoders (the standard alphabet with padding, which reads deployed files, and the
// URL-safe alphabet with and without padding, which reads keys and envelopes) against a plain
// model of Go's rules, plus the encoder round trip.
//
// Input: one selector byte (bit 0: URL-safe alphabet, bit 1: no padding), then the text.
#include <optional>
#include <string>

#include "encoding/base64.h"
#include "fuzz_support.h"

namespace {

using orvo::encoding::Base64Alphabet;
using orvo::encoding::Base64Decode;
using orvo::encoding::Base64Encode;
using orvo::encoding::Base64Padding;

int SextetOf(char c, Base64Alphabet alphabet) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (alphabet == Base64Alphabet::kStandard) {
    if (c == '+') return 62;
    if (c == '/') return 63;
  } else {
    if (c == '-') return 62;
    if (c == '_') return 63;
  }
  return -1;
}

// Go's rules written the simplest way: line breaks are dropped first; padded text is whole
// groups of four, "=" only closing the last group ("xx==" or "xxx="); unpadded text holds no
// "=" and never ends with a lone character. The spare bits are not checked.
std::optional<std::string> ModelDecode(std::string_view text, Base64Alphabet alphabet,
                                       bool padded) {
  std::string chars;
  for (const char c : text) {
    if (c != '\r' && c != '\n') chars.push_back(c);
  }
  std::size_t data_chars = chars.size();
  if (padded) {
    if (chars.size() % 4 != 0) return std::nullopt;
    if (!chars.empty() && chars.back() == '=') --data_chars;
    if (data_chars > 0 && data_chars % 4 == 3 && chars[data_chars - 1] == '=') --data_chars;
    if (data_chars % 4 == 1) return std::nullopt;
  } else if (chars.size() % 4 == 1) {
    return std::nullopt;
  }
  std::string out;
  unsigned bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const int sextet = SextetOf(chars[i], alphabet);
    if (sextet < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<unsigned>(sextet);
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xff));
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Base64Alphabet alphabet = (data[0] & 1) ? Base64Alphabet::kUrl : Base64Alphabet::kStandard;
  const bool padded = (data[0] & 2) == 0;
  const Base64Padding padding = padded ? Base64Padding::kPadded : Base64Padding::kUnpadded;
  const std::string_view text = orvo::fuzz::AsText(data + 1, size - 1);

  const auto decoded = Base64Decode(text, alphabet, padding);
  const auto model = ModelDecode(text, alphabet, padded);
  FUZZ_CHECK(decoded.ok() == model.has_value(),
             decoded.ok() ? "accepted, model refuses" : "refused: " + decoded.error().message);
  if (decoded.ok()) {
    FUZZ_CHECK(*decoded == *model, "decoded bytes differ from the model");
  } else {
    // "illegal base64 data at input byte N" with N inside the text (or just past it).
    constexpr std::string_view kPrefix = "illegal base64 data at input byte ";
    const std::string& message = decoded.error().message;
    FUZZ_CHECK(message.starts_with(kPrefix), message);
    const std::string offset = message.substr(kPrefix.size());
    FUZZ_CHECK(!offset.empty() && offset.size() <= 20 &&
                   offset.find_first_not_of("0123456789") == std::string::npos &&
                   std::stoull(offset) <= text.size(),
               message);
  }

  // Any bytes encode to a text that decodes back to them.
  const std::string encoded = Base64Encode(text, alphabet, padding);
  const auto round_trip = Base64Decode(encoded, alphabet, padding);
  FUZZ_CHECK(round_trip.ok() && *round_trip == text, encoded);
  return 0;
}
