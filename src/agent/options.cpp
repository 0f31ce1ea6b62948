#include "agent/options.h"

#include <cstdio>

#include "base/unicode.h"

namespace orvo::agent {
namespace {

std::string Usage(std::string_view program, std::string_view default_config) {
  std::string text = "Usage of ";
  text.append(program).append(":\n");
  text.append("  -config string\n    \tpath to config file");
  if (!default_config.empty())
    text.append(" (default ").append(unicode::GoQuote(default_config)).append(")");
  text.append("\n  -version\n    \tprint agent version and exit\n");
  return text;
}

// strconv.ParseBool.
bool ParseBool(std::string_view text, bool& value) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (text == t) return value = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return value = false, true;
  }
  return false;
}

}  // namespace

ParsedCommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args,
                                   std::string_view default_config) {
  ParsedCommandLine result;
  result.options.config = std::string(default_config);
  auto fail = [&](std::string message) {
    result.run = false;
    result.exit_code = 2;
    result.error_output = std::move(message) + "\n" + Usage(program, default_config);
    return result;
  };

  size_t i = 0;
  while (i < args.size()) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    size_t dashes = 1;
    if (arg[1] == '-') {
      dashes = 2;
      if (arg.size() == 2) {
        ++i;  // "--" ends the options and is dropped
        break;
      }
    }
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail("bad flag syntax: " + arg);
    ++i;
    bool has_value = false;
    std::string value;
    if (const auto eq = name.find('=', 1); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      has_value = true;
    }
    if (name == "version") {
      bool flag = true;
      if (has_value && !ParseBool(value, flag)) {
        return fail("invalid boolean value " + unicode::GoQuote(value) +
                    " for -version: parse error");
      }
      result.options.version = flag;
    } else if (name == "config") {
      if (!has_value) {
        if (i >= args.size()) return fail("flag needs an argument: -config");
        value = args[i++];
      }
      result.options.config = value;
    } else if (name == "help" || name == "h") {
      result.run = false;
      result.exit_code = 0;
      result.error_output = Usage(program, default_config);
      return result;
    } else {
      return fail("flag provided but not defined: -" + name);
    }
  }
  result.options.rest.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  result.run = true;
  return result;
}

}  // namespace orvo::agent
