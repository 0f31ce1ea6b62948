#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/unicode.h"
#include "encoding/parse_float.h"
#include "platform/paths.h"
#include "scripts/scripts.h"

namespace orvo::scripts {
namespace {

std::chrono::milliseconds deadlineFor(std::int64_t timeoutSec) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max() / 1000;
  return std::chrono::milliseconds(timeoutSec > kLargest ? kLargest * 1000 : timeoutSec * 1000);
}

// A ".ps1" script goes to the script host unless the command already names it; everything
// else is one command line for the interpreter.
std::vector<std::string> commandArgv(const std::string& command) {
  const std::string_view trimmed = unicode::TrimSpace(command);
  const std::string lowered = unicode::ToLower(trimmed);
  const bool script_file =
      lowered.ends_with(".ps1") && lowered.find("powershell") == std::string::npos;
  const std::span<const char* const> prefix =
      script_file ? platform::kScriptHostArgv : platform::kShellArgv;
  std::vector<std::string> argv(prefix.begin(), prefix.end());
  argv.emplace_back(script_file ? std::string(trimmed) : command);
  return argv;
}

}  // namespace

Result<ScriptValue> Runner::runCommand(const std::string& command, std::int64_t timeoutSec,
                                       const std::string& outputType) {
  const std::string kind = unicode::ToLower(unicode::TrimSpace(outputType));
  if (kind == "file_hash") {
    const std::string_view path = unicode::TrimSpace(command);
    if (path.empty()) return Error{"empty file path"};
    Result<std::string> digest = hash_file_(std::string(path));
    if (!digest) return digest.error();
    return ScriptValue(std::move(*digest));
  }

  platform::ProcessSpec spec;
  spec.argv = commandArgv(command);
  spec.timeout = deadlineFor(timeoutSec);
  spec.max_output = kMaxScriptOutput;
  const platform::ProcessResult run = processes_.Run(spec);
  if (!run.Succeeded()) return Error{run.ErrorText()};
  if (run.output_exceeded) {
    return Error{"script output exceeds " + std::to_string(kMaxScriptOutput) + " bytes"};
  }

  const std::string_view out = unicode::TrimSpace(run.output);
  if (out.empty()) return Error{"empty script output"};
  if (kind == "text" || kind == "json") return ScriptValue(std::string(out));
  const Result<double> number = encoding::ParseFloat(out);
  // Infinity and NaN parse, but no JSON body could carry them to the server.
  if (!number || !std::isfinite(*number)) return Error{"output is not numeric"};
  return ScriptValue(*number);
}

}  // namespace orvo::scripts
