// The command line: -config and -version with the rules of Go's flag package.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace orvo::agent {

struct Options {
  std::string config;
  bool version = false;
  std::vector<std::string> rest;  // arguments from the first non-option on, ignored
};

struct ParsedCommandLine {
  bool run = false;          // false: print error_output to stderr and exit with exit_code
  int exit_code = 0;         // 0 after -h/-help, 2 after an error
  std::string error_output;  // what goes to standard error
  Options options;
};

// Parses the arguments after the program name. Options take one or two dashes, a value after
// "=" or as the next argument (booleans only after "="); parsing stops at the first
// non-option or after "--". program names the binary in the usage text.
ParsedCommandLine ParseCommandLine(std::string_view program, const std::vector<std::string>& args,
                                   std::string_view default_config);

}  // namespace orvo::agent
