// Unicode text helpers with Go's rules: invalid UTF-8 reads as U+FFFD, one per bad byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Rune {
  char32_t value;
  std::size_t size;  // bytes consumed: 1 for an invalid byte, 0 only at the end of the text
};

// Decodes the first rune of text. A byte that does not start a valid UTF-8 sequence
// (stray continuation, truncated, overlong, surrogate, above U+10FFFF) gives U+FFFD and size 1.
Rune DecodeRune(std::string_view text);

void AppendUtf8(std::string& out, char32_t rune);

// Letters are general category L (Lu, Ll, Lt, Lm, Lo); decimal digits are Nd.
bool IsLetter(char32_t rune);
bool IsDecimalDigit(char32_t rune);
// White space as Go's unicode.IsSpace: Zs, Zl, Zp, the ASCII controls \t \n \v \f \r, U+0085.
bool IsSpace(char32_t rune);
// Printable as Go's unicode.IsPrint: letters, marks, numbers, punctuation, symbols, and the
// ASCII space.
bool IsPrint(char32_t rune);
// Simple (one-to-one) lower-case mapping.
char32_t ToLower(char32_t rune);

// Lower-cases rune by rune; invalid bytes become U+FFFD, as Go's strings.ToLower does.
std::string ToLower(std::string_view text);

// Removes leading and trailing white space, as Go's strings.TrimSpace does.
std::string_view TrimSpace(std::string_view text);

// The text with each invalid byte replaced by U+FFFD; valid text is returned unchanged.
std::string ToValidUtf8(std::string_view text);

// The text case folded and in compatibility composed form (NFKC_Casefold), the mapping that
// host names beyond ASCII get before their ASCII form is made; invalid bytes become U+FFFD.
std::string FoldForLookup(std::string_view text);

// The text with its control characters (below U+0020, and DEL) written as \n, \r, \t or \xHH,
// so a text from outside cannot start a line of its own in the log; all else is kept.
std::string EscapeControls(std::string_view text);
// The same text appended to `out`.
void AppendEscapedControls(std::string& out, std::string_view text);

// The text between double quotes: printable runes (IsPrint) as they are, '"' and '\' after a
// backslash, \a \b \f \n \r \t \v for those controls, \xNN for other ASCII controls and for
// each invalid UTF-8 byte, \uNNNN or \UNNNNNNNN (lower-case hex) for other runes that are not
// printable. As Go's strconv.Quote (and so its %q) writes it: Go's errors and usage texts
// quote names and values this way.
std::string GoQuote(std::string_view text);

}  // namespace orvo::unicode
