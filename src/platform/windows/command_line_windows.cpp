#include "platform/windows/command_line_windows.h"

namespace orvo::platform {

std::string EscapeArgument(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  if (argument.find_first_of(" \t\"\\") == std::string_view::npos) return std::string(argument);
  const bool quoted = argument.find_first_of(" \t") != std::string_view::npos;
  std::string escaped;
  escaped.reserve(argument.size() + 8);
  if (quoted) escaped.push_back('"');
  std::size_t backslashes = 0;
  for (const char c : argument) {
    if (c == '\\') {
      ++backslashes;
    } else if (c == '"') {
      // The backslashes before a quote are doubled, and one more escapes the quote itself.
      escaped.append(backslashes + 1, '\\');
      backslashes = 0;
    } else {
      backslashes = 0;
    }
    escaped.push_back(c);
  }
  if (quoted) {
    // Backslashes at the end would escape the closing quote.
    escaped.append(backslashes, '\\');
    escaped.push_back('"');
  }
  return escaped;
}

std::string ComposeCommandLine(const std::vector<std::string>& argv) {
  std::string line;
  for (const std::string& argument : argv) {
    if (&argument != &argv.front()) line.push_back(' ');
    line += EscapeArgument(argument);
  }
  return line;
}

}  // namespace orvo::platform
