#include "testing/answer_shapes.h"

namespace orvo::testkit {

std::string Fill(std::string_view prefix, std::string_view piece, std::string_view suffix,
                 std::size_t size) {
  std::string text(prefix);
  text.reserve(size);
  for (bool first = true; text.size() + piece.size() + 1 + suffix.size() <= size; first = false) {
    if (!first) text.push_back(',');
    text.append(piece);
  }
  return text.append(suffix);
}

std::string Members(std::string_view prefix, std::string_view suffix, std::size_t size) {
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  std::string text(prefix);
  text.reserve(size);
  for (std::size_t i = 0; text.size() + 10 + suffix.size() <= size; ++i) {
    if (i > 0) text.push_back(',');
    text += "\"";
    for (int shift = 18; shift >= 0; shift -= 6) text.push_back(kLetters[(i >> shift) & 63]);
    text += "\":0";
  }
  return text.append(suffix);
}

std::string Repeat(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out.append(piece);
  return out;
}

}  // namespace orvo::testkit
