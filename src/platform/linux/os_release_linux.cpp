#include "platform/linux/os_release_linux.h"

#include <optional>

namespace orvo::platform {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

bool IsShellBlank(char c) {
  return IsBlank(c) || c == '\n';
}

// A cursor over the text; every step stays inside it.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  char Peek() const { return text_[pos_]; }
  char Take() { return text_[pos_++]; }

  void SkipBlanks() {
    while (!AtEnd() && IsBlank(Peek())) ++pos_;
  }

  void SkipLine() {
    while (!AtEnd() && Take() != '\n') {
    }
  }

  // The text before the next '=' on this line, leaving the cursor after the '='; nullopt
  // (with the cursor at the end of the line) when the line has no '='.
  std::optional<std::string_view> TakeKey() {
    const std::size_t start = pos_;
    while (!AtEnd() && Peek() != '=' && Peek() != '\n') ++pos_;
    if (AtEnd() || Peek() != '=') return std::nullopt;
    std::string_view key = text_.substr(start, pos_ - start);
    ++pos_;
    while (!key.empty() && IsBlank(key.back())) key.remove_suffix(1);
    return key;
  }

  // One shell word: quoted and unquoted pieces up to the first unquoted blank or newline,
  // appended to value when it is given (the file is read at every push, and only two of its
  // values are kept). False when a quote is left open.
  bool TakeWord(std::string* value) {
    while (!AtEnd() && !IsShellBlank(Peek())) {
      const char c = Take();
      if (c == '\'') {
        const std::size_t close = text_.find('\'', pos_);
        if (close == std::string_view::npos) return false;
        if (value) value->append(text_.substr(pos_, close - pos_));
        pos_ = close + 1;
      } else if (c == '"') {
        if (!TakeDoubleQuoted(value)) return false;
      } else if (c == '\\') {
        if (AtEnd()) break;
        const char escaped = Take();
        if (escaped != '\n' && value) value->push_back(escaped);  // backslash-newline joins lines
      } else if (value) {
        value->push_back(c);
      }
    }
    return true;
  }

 private:
  bool TakeDoubleQuoted(std::string* value) {
    while (!AtEnd()) {
      const char c = Take();
      if (c == '"') return true;
      if (c == '\\' && !AtEnd()) {
        const char next = Peek();
        if (next == '$' || next == '`' || next == '"' || next == '\\') {
          const char escaped = Take();
          if (value) value->push_back(escaped);
          continue;
        }
        if (next == '\n') {
          ++pos_;
          continue;
        }
      }
      if (value) value->push_back(c);
    }
    return false;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

OsRelease ParseOsRelease(std::string_view text) {
  OsRelease release;
  Scanner scan(text);
  while (!scan.AtEnd()) {
    scan.SkipBlanks();
    if (scan.AtEnd()) break;
    if (scan.Peek() == '\n' || scan.Peek() == '#') {
      scan.SkipLine();
      continue;
    }
    const auto key = scan.TakeKey();
    if (!key) {
      scan.SkipLine();
      continue;
    }
    scan.SkipBlanks();
    std::string value;
    const bool kept = *key == "ID" || *key == "VERSION_ID";
    if (!scan.TakeWord(kept ? &value : nullptr)) break;  // an open quote swallows the rest
    if (*key == "ID") {
      release.id = std::move(value);
    } else if (*key == "VERSION_ID") {
      release.version_id = std::move(value);
    }
    scan.SkipLine();
  }
  return release;
}

}  // namespace orvo::platform
