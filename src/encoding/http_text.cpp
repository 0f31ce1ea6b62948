#include "encoding/http_text.h"

#include <algorithm>

namespace orvo::encoding {

bool IsTokenByte(char c) {
  return IsAsciiLetterOrDigit(c) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsTokenByte);
}

bool IsValidHeaderValue(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7f;
  });
}

std::string_view TrimHttpBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

std::string HttpOperationName(std::string_view method) {
  if (method.empty()) return "Get";
  std::string name(method);
  std::transform(name.begin() + 1, name.end(), name.begin() + 1, AsciiLower);
  return name;
}

bool IsReplayable(std::string_view method, bool sends_body) {
  return !sends_body &&
         (method == "GET" || method == "HEAD" || method == "OPTIONS" || method == "TRACE");
}

bool StatesBodyLength(std::string_view method, bool has_body) {
  return has_body || method == "POST" || method == "PUT" || method == "PATCH";
}

}  // namespace orvo::encoding
