#include "encoding/base64.h"

#include <array>
#include <cstdint>

namespace orvo::encoding {
namespace {

constexpr std::string_view kStandardChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlChars =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
constexpr std::uint8_t kNotInAlphabet = 0xff;
constexpr char kPad = '=';

using DecodeMap = std::array<std::uint8_t, 256>;

constexpr DecodeMap MakeDecodeMap(std::string_view chars) {
  DecodeMap map{};
  for (auto& entry : map) entry = kNotInAlphabet;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    map[static_cast<unsigned char>(chars[i])] = static_cast<std::uint8_t>(i);
  }
  return map;
}

constexpr DecodeMap kStandardMap = MakeDecodeMap(kStandardChars);
constexpr DecodeMap kUrlMap = MakeDecodeMap(kUrlChars);

bool IsLineBreak(char c) {
  return c == '\n' || c == '\r';
}

Error IllegalData(std::size_t offset) {
  return Error{"illegal base64 data at input byte " + std::to_string(offset)};
}

// Decodes one group of up to four characters starting at `pos`, skipping line breaks, and
// finds its faults in the order Go's decodeQuantum does, so that every error carries the offset
// Base64Decode describes. Writes the decoded bytes at `out`, advances it and `pos`. Returns an
// error offset, or -1.
std::int64_t DecodeGroup(std::string_view text, std::size_t& pos, const DecodeMap& map, bool padded,
                         char*& out) {
  std::uint8_t sextets[4] = {0, 0, 0, 0};
  std::size_t count = 4;
  std::int64_t error = -1;

  for (std::size_t j = 0; j < 4;) {
    if (pos == text.size()) {
      if (j == 0) {
        count = 0;
        break;
      }
      // Go reports pos - j here, which counts from the end and so may land on a line break.
      if (j == 1 || padded) return static_cast<std::int64_t>(pos - j);
      count = j;
      break;
    }
    const char c = text[pos++];
    const std::uint8_t value = map[static_cast<unsigned char>(c)];
    if (value != kNotInAlphabet) {
      sextets[j++] = value;
      continue;
    }
    if (IsLineBreak(c)) continue;
    if (!padded || c != kPad) return static_cast<std::int64_t>(pos - 1);

    // Padding: the group ends here.
    if (j < 2) return static_cast<std::int64_t>(pos - 1);
    if (j == 2) {
      // A second "=" must follow, line breaks allowed in between.
      while (pos < text.size() && IsLineBreak(text[pos])) ++pos;
      if (pos == text.size()) return static_cast<std::int64_t>(text.size());
      if (text[pos] != kPad) return static_cast<std::int64_t>(pos - 1);
      ++pos;
    }
    while (pos < text.size() && IsLineBreak(text[pos])) ++pos;
    // Trailing data after the padding; the bytes of this group still count.
    if (pos < text.size()) error = static_cast<std::int64_t>(pos);
    count = j;
    break;
  }

  const std::uint32_t bits = (std::uint32_t{sextets[0]} << 18) | (std::uint32_t{sextets[1]} << 12) |
                             (std::uint32_t{sextets[2]} << 6) | std::uint32_t{sextets[3]};
  // The spare low bits of the last character are deliberately not checked, as in Go.
  if (count >= 2) *out++ = static_cast<char>(bits >> 16);
  if (count >= 3) *out++ = static_cast<char>((bits >> 8) & 0xff);
  if (count == 4) *out++ = static_cast<char>(bits & 0xff);
  return error;
}

}  // namespace

std::string Base64Encode(std::string_view bytes, Base64Alphabet alphabet, Base64Padding padding) {
  std::string out;
  AppendBase64(out, bytes, alphabet, padding);
  return out;
}

void AppendBase64(std::string& out, std::string_view bytes, Base64Alphabet alphabet,
                  Base64Padding padding) {
  const char* chars = (alphabet == Base64Alphabet::kStandard ? kStandardChars : kUrlChars).data();
  const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() - whole * 3;
  std::size_t size = whole * 4;
  if (rest != 0) size += padding == Base64Padding::kPadded ? 4 : rest + 1;
  // Sized once and written in place: the envelope encodes every push body.
  const std::size_t start = out.size();
  out.append(size, kPad);
  char* o = out.data() + start;
  for (std::size_t i = 0; i < whole; ++i, in += 3, o += 4) {
    const std::uint32_t bits = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    o[0] = chars[bits >> 18];
    o[1] = chars[(bits >> 12) & 0x3f];
    o[2] = chars[(bits >> 6) & 0x3f];
    o[3] = chars[bits & 0x3f];
  }
  if (rest == 0) return;
  std::uint32_t bits = std::uint32_t{in[0]} << 16;
  if (rest == 2) bits |= std::uint32_t{in[1]} << 8;
  o[0] = chars[bits >> 18];
  o[1] = chars[(bits >> 12) & 0x3f];
  if (rest == 2) o[2] = chars[(bits >> 6) & 0x3f];
  // any padding is already in place
}

Result<std::string> Base64Decode(std::string_view text, Base64Alphabet alphabet,
                                 Base64Padding padding) {
  std::string out;
  if (auto decoded = Base64DecodeInto(out, text, alphabet, padding); !decoded.ok()) {
    return decoded.error();
  }
  return out;
}

Result<void> Base64DecodeInto(std::string& out, std::string_view text, Base64Alphabet alphabet,
                              Base64Padding padding) {
  const DecodeMap& map = alphabet == Base64Alphabet::kStandard ? kStandardMap : kUrlMap;
  const bool padded = padding == Base64Padding::kPadded;
  // Every group of four characters gives at most three bytes.
  out.resize(text.size() / 4 * 3 + 3);
  char* o = out.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Four characters of the alphabet are a whole group whatever follows, the common case;
    // anything else (a line break, padding, an error, the short end) takes the general way.
    if (pos + 4 <= text.size()) {
      const std::uint32_t a = map[in[pos]];
      const std::uint32_t b = map[in[pos + 1]];
      const std::uint32_t c = map[in[pos + 2]];
      const std::uint32_t d = map[in[pos + 3]];
      if (((a | b | c | d) & 0xc0) == 0) {  // kNotInAlphabet has these bits set
        const std::uint32_t bits = (a << 18) | (b << 12) | (c << 6) | d;
        o[0] = static_cast<char>(bits >> 16);
        o[1] = static_cast<char>((bits >> 8) & 0xff);
        o[2] = static_cast<char>(bits & 0xff);
        o += 3;
        pos += 4;
        continue;
      }
    }
    const std::int64_t error = DecodeGroup(text, pos, map, padded, o);
    if (error >= 0) return IllegalData(static_cast<std::size_t>(error));
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
  return {};
}

}  // namespace orvo::encoding
