#include "config/yaml_leniency.h"

#include <cstdio>

#include "base/unicode.h"

namespace orvo::config {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Characters that YAML allows in a document: printable Unicode, tab and line breaks.
bool IsAllowedCharacter(char32_t c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0x7E) || c == 0x85 ||
         (c >= 0xA0 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

// Whether the quoted scalar starting at offset (after any tag and anchor) is closed before the
// end of the text. Block and plain scalars count as closed.
bool IsQuoteClosed(std::string_view text, std::size_t offset) {
  std::size_t i = offset;
  // Skip the node's properties ("!!str", "&anchor") and any blanks or comments after them.
  while (i < text.size() && (text[i] == '!' || text[i] == '&')) {
    while (i < text.size() && text[i] != ' ' && text[i] != '\t' && text[i] != '\n' &&
           text[i] != '\r') {
      ++i;
    }
    while (i < text.size()) {
      if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') {
        ++i;
      } else if (text[i] == '#') {
        while (i < text.size() && text[i] != '\n') ++i;
      } else {
        break;
      }
    }
  }
  if (i >= text.size() || (text[i] != '"' && text[i] != '\'')) return true;
  const char quote = text[i];
  for (++i; i < text.size(); ++i) {
    if (quote == '"' && text[i] == '\\') {
      ++i;  // the escaped character, whatever it is
    } else if (text[i] == quote) {
      // In single quotes, a doubled quote stands for one quote.
      if (quote == '\'' && i + 1 < text.size() && text[i + 1] == '\'') {
        ++i;
      } else {
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<std::string> CheckCharacters(std::string_view text) {
  int line = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Rune rune = unicode::DecodeRune(text.substr(i));
    if (rune.value == unicode::kReplacement && rune.size == 1) {
      return LineText(line) + ": invalid UTF-8";
    }
    if (!IsAllowedCharacter(rune.value)) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(rune.value));
      return LineText(line) + ": control character " + code + " is not allowed";
    }
    if (rune.value == '\n') ++line;
    i += rune.size;
  }
  return std::nullopt;
}

std::optional<std::string> CheckLastQuoteClosed(const YAML::Node& root, std::string_view text) {
  // yaml-cpp counts offsets after a byte order mark.
  if (text.starts_with(kByteOrderMark)) text.remove_prefix(kByteOrderMark.size());
  std::optional<YAML::Node> last(root);
  // yaml-cpp refuses nesting beyond about 500 levels, so a longer descent has gone round an
  // alias cycle ("&x [*x]"), and then the last token is that alias, not a quoted scalar.
  for (int depth = 0;; ++depth) {
    if (depth > 2000) return std::nullopt;
    std::optional<YAML::Node> child;
    if (last->IsMap()) {
      for (const auto& pair : *last) child.emplace(pair.second.IsNull() ? pair.first : pair.second);
    } else if (last->IsSequence()) {
      for (const auto& element : *last) child.emplace(element);
    }
    if (!child) break;
    last.emplace(*child);
  }
  if (!last->IsScalar()) return std::nullopt;
  const YAML::Mark mark = last->Mark();
  if (mark.pos < 0 || IsQuoteClosed(text, static_cast<std::size_t>(mark.pos))) {
    return std::nullopt;
  }
  return LineText(mark.line) + ": quoted text is not closed before the end of the file";
}

std::string LineText(int zero_based_line) {
  return "line " + std::to_string(zero_based_line + 1);
}

}  // namespace orvo::config
