#include "base/unicode.h"

#include <cstdio>
#include <cstdlib>

#include <utf8proc.h>

#include "base/ascii.h"

namespace orvo::unicode {

Rune DecodeRune(std::string_view text) {
  if (text.empty()) return {kReplacement, 0};
  const auto first = static_cast<unsigned char>(text[0]);
  if (first < 0x80) return {first, 1};
  utf8proc_int32_t cp = 0;
  const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                  static_cast<utf8proc_ssize_t>(text.size()), &cp);
  if (n <= 0 || cp < 0) return {kReplacement, 1};
  return {static_cast<char32_t>(cp), static_cast<std::size_t>(n)};
}

void AppendUtf8(std::string& out, char32_t rune) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(rune), buf);
  if (n <= 0) {
    AppendUtf8(out, kReplacement);
    return;
  }
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

bool IsLetter(char32_t rune) {
  if (rune < 0x80) return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z');
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
  return category >= UTF8PROC_CATEGORY_LU && category <= UTF8PROC_CATEGORY_LO;
}

bool IsDecimalDigit(char32_t rune) {
  if (rune < 0x80) return rune >= '0' && rune <= '9';
  return utf8proc_category(static_cast<utf8proc_int32_t>(rune)) == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(char32_t rune) {
  switch (rune) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
      return true;
    default:
      break;
  }
  if (rune < 0x80) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(rune));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

bool IsPrint(char32_t rune) {
  if (rune < 0x80) return rune >= 0x20 && rune < 0x7f;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(rune))) {
    case UTF8PROC_CATEGORY_CN:
    case UTF8PROC_CATEGORY_CC:
    case UTF8PROC_CATEGORY_CF:
    case UTF8PROC_CATEGORY_CS:
    case UTF8PROC_CATEGORY_CO:
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return false;
    default:
      return true;
  }
}

char32_t ToLower(char32_t rune) {
  if (rune < 0x80) return (rune >= 'A' && rune <= 'Z') ? rune + ('a' - 'A') : rune;
  return static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(rune)));
}

std::string ToLower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    AppendUtf8(out, ToLower(r.value));
    text.remove_prefix(r.size);
  }
  return out;
}

std::string FoldForLookup(std::string_view text) {
  const std::string valid = ToValidUtf8(text);
  utf8proc_uint8_t* folded =
      utf8proc_NFKC_Casefold(reinterpret_cast<const utf8proc_uint8_t*>(valid.c_str()));
  if (folded == nullptr) return valid;
  std::string out(reinterpret_cast<const char*>(folded));
  std::free(folded);
  return out;
}

std::string_view TrimSpace(std::string_view text) {
  // ASCII ends, the usual case, are trimmed without walking the text in between (it may be a
  // deployment's megabytes of base64): an ASCII byte always decodes as a rune of its own.
  const auto is_ascii_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  std::size_t first = 0;
  while (first < text.size() && is_ascii_space(text[first])) ++first;
  std::size_t last = text.size();
  while (last > first && is_ascii_space(text[last - 1])) --last;
  if (first == last || (static_cast<unsigned char>(text[first]) < 0x80 &&
                        static_cast<unsigned char>(text[last - 1]) < 0x80)) {
    return text.substr(first, last - first);
  }
  std::size_t begin = 0;
  while (begin < text.size()) {
    const Rune r = DecodeRune(text.substr(begin));
    if (!IsSpace(r.value)) break;
    begin += r.size;
  }
  // Walking forward keeps rune boundaries exactly as decoding sees them.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    const Rune r = DecodeRune(text.substr(pos));
    pos += r.size;
    if (!IsSpace(r.value)) end = pos;
  }
  return text.substr(begin, end - begin);
}

std::string ToValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    if (r.value == kReplacement && r.size == 1) {
      AppendUtf8(out, kReplacement);
    } else {
      out.append(text.substr(0, r.size));
    }
    text.remove_prefix(r.size);
  }
  return out;
}

std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscapedControls(out, text);
  return out;
}

void AppendEscapedControls(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte != 0x7f) {
      out.push_back(c);
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else {
      out.append("\\x");
      AppendLowerHex(out, byte);
    }
  }
}

std::string GoQuote(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const Rune r = DecodeRune(text);
    const bool invalid = r.value == kReplacement && r.size == 1;
    if (invalid) {
      const auto byte = static_cast<unsigned char>(text[0]);
      out.append("\\x");
      AppendLowerHex(out, byte);
    } else if (r.value == '"' || r.value == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r.value));
    } else if (IsPrint(r.value)) {
      out.append(text.substr(0, r.size));
    } else {
      switch (r.value) {
        case '\a':
          out.append("\\a");
          break;
        case '\b':
          out.append("\\b");
          break;
        case '\f':
          out.append("\\f");
          break;
        case '\n':
          out.append("\\n");
          break;
        case '\r':
          out.append("\\r");
          break;
        case '\t':
          out.append("\\t");
          break;
        case '\v':
          out.append("\\v");
          break;
        default: {
          char buf[16];
          if (r.value < 0x20 || r.value == 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(r.value));
          } else if (r.value < 0x10000) {
            std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(r.value));
          } else {
            std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(r.value));
          }
          out.append(buf);
        }
      }
    }
    text.remove_prefix(r.size);
  }
  out.push_back('"');
  return out;
}

}  // namespace orvo::unicode
