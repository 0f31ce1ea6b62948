// Checks for what yaml-cpp accepts but YAML, and Go's YAML v3 reader, refuse: characters that
// may not appear in a document, and a quoted scalar left open at the end of the text.
#pragma once

#include <yaml-cpp/yaml.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvo::config {

// "line N: ..." for the first byte that is not valid UTF-8 or is a character YAML does not
// allow (control characters other than tab and line breaks, DEL, U+FFFE, U+FFFF).
std::optional<std::string> CheckCharacters(std::string_view text);

// yaml-cpp silently ends a quoted scalar that is never closed at the end of the text, taking
// every line after the opening quote into it. Such a scalar can only be the document's last
// node, so only that one is checked: "line N: ..." when it is left open. root is what
// yaml-cpp parsed from text.
std::optional<std::string> CheckLastQuoteClosed(const YAML::Node& root, std::string_view text);

// "line N" for yaml-cpp's zero-based line number.
std::string LineText(int zero_based_line);

}  // namespace orvo::config
