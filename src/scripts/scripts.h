// Remote scripts: the server's script definitions, when each is due, and its runs as readings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "messages/messages.h"
#include "platform/process.h"

namespace orvo::scripts {

// A run whose standard output grows beyond this fails instead of filling the agent's memory.
inline constexpr std::size_t kMaxScriptOutput = 16 * 1024 * 1024;
// The deadline of a script whose own timeout is 0 or less.
inline constexpr std::int64_t kDefaultTimeoutSec = 30;

// One script as the server defines it.
struct RemoteScript {
  std::string Name;              // identifies it for scheduling and forms its metric key
  std::string Command;           // the command line, or for "file_hash" the path of the file
  std::int64_t IntervalSec = 0;  // 0 or less: never on a schedule
  std::int64_t TimeoutSec = 0;   // 0 or less: kDefaultTimeoutSec
  std::string OutputType;        // "text", "json", "file_hash"; anything else is a number
  bool RunNow = false;           // run at the next chance, whatever the interval

  // Due now: with RunNow whenever Command is not empty; otherwise when Command is not empty,
  // the interval is positive, and the script never succeeded under its name or did so at
  // least IntervalSec seconds ago on the wall clock (a clock set back delays it as much).
  bool shouldRun(WallTime now, const std::map<std::string, WallTime>& lastRunByName) const;
};

// The elements of a "scripts" array in order. Elements that are not objects are skipped;
// members of the wrong JSON type read as empty, 0 or false; interval and timeout numbers are
// truncated toward zero (and held to the int64 range). Anything but an array gives none.
std::vector<RemoteScript> parseScripts(const nlohmann::json& elements);

// A script's result: a number for numeric scripts, else a text.
using ScriptValue = std::variant<double, std::string>;

struct Collection {
  std::vector<messages::MetricReading> readings;   // one per successful run, in run order
  std::vector<messages::ScriptRunResult> results;  // one per run, in run order
};

// The SHA-256 of the file's content as 64 lower-case hexadecimal digits. Only regular files
// are read, and a path with a NUL byte opens nothing ("open PATH: invalid argument").
// Errors: "open PATH: ...", "read PATH: ...".
Result<std::string> hashFileSHA256(const std::string& path);

// How a "file_hash" script hashes its file: hashFileSHA256, or a fake that reads no file.
using FileHasher = std::function<Result<std::string>(const std::string& path)>;

// Runs the due scripts and remembers when each name last succeeded, for the agent's life.
// Used from the main loop's thread only.
class Runner {
 public:
  Runner(platform::ProcessRunner& processes, const Clock& clock,
         FileHasher hashFile = hashFileSHA256);

  // Runs the due scripts one after another, in list order. The wall clock is read once: that
  // instant decides what is due, stamps every reading ("custom." + name) and becomes the last
  // run of every script that succeeded, so a later script of the same name is judged against
  // it. A failed run records nothing, so the script stays due. Never fails as a whole.
  Collection Collect(const std::vector<RemoteScript>& scripts);

  // One run. Output type "file_hash" (compared trimmed and in lower case) hashes the file
  // named by the trimmed command, starting nothing. Otherwise a command ending in ".ps1" (any
  // case) that does not name "powershell" runs its trimmed text through the script host; any
  // other runs unchanged through the command interpreter. The run has timeoutSec seconds and
  // no stop token: a stop request lets it finish. Its standard output, trimmed, is the text
  // for "text" and "json" (not validated) or is read as a number by encoding::ParseFloat
  // (decimal or hexadecimal, "_" between digits, "inf" and "nan" in any case), as Go's
  // strconv.ParseFloat reads it.
  // Errors: the process runner's text ("exit status 2", "signal: killed", `exec: "pwsh":
  // executable file not found in $PATH`), "script output exceeds 16777216 bytes", "empty
  // script output", "output is not numeric" (also for infinities and NaN, which could not be
  // sent), "empty file path", and the file's own open or read error.
  Result<ScriptValue> runCommand(const std::string& command, std::int64_t timeoutSec,
                                 const std::string& outputType);

  // Script name -> the instant of its last successful run.
  const std::map<std::string, WallTime>& lastRunByName() const { return last_run_by_name_; }

 private:
  platform::ProcessRunner& processes_;
  const Clock& clock_;
  FileHasher hash_file_;
  std::map<std::string, WallTime> last_run_by_name_;
};

// A runner with no runs remembered.
Runner NewRunner(platform::ProcessRunner& processes, const Clock& clock);

}  // namespace orvo::scripts
