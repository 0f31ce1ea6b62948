#include <chrono>
#include <utility>

#include "base/time_text.h"
#include "scripts/scripts.h"

namespace orvo::scripts {

bool RemoteScript::shouldRun(WallTime now,
                             const std::map<std::string, WallTime>& lastRunByName) const {
  if (RunNow) return !Command.empty();
  if (Command.empty() || IntervalSec <= 0) return false;
  const auto last = lastRunByName.find(Name);
  if (last == lastRunByName.end()) return true;
  // Compared in whole seconds, so no interval, however large, can overflow the clock's unit.
  const auto elapsed = std::chrono::floor<std::chrono::seconds>(now - last->second);
  return elapsed.count() >= IntervalSec;
}

Runner::Runner(platform::ProcessRunner& processes, const Clock& clock, FileHasher hashFile)
    : processes_(processes), clock_(clock), hash_file_(std::move(hashFile)) {}

Runner NewRunner(platform::ProcessRunner& processes, const Clock& clock) {
  return Runner(processes, clock);
}

Collection Runner::Collect(const std::vector<RemoteScript>& scripts) {
  const WallTime now = clock_.Now();
  const std::string timestamp = UtcTimestamp(now);
  Collection collection;
  for (const RemoteScript& script : scripts) {
    if (!script.shouldRun(now, last_run_by_name_)) continue;
    const std::int64_t timeout = script.TimeoutSec > 0 ? script.TimeoutSec : kDefaultTimeoutSec;
    Result<ScriptValue> run = runCommand(script.Command, timeout, script.OutputType);
    collection.results.push_back(
        {.Name = script.Name, .OK = run.ok(), .Error = run.ok() ? "" : run.error().message});
    if (!run.ok()) continue;
    messages::MetricReading& reading = collection.readings.emplace_back();
    reading.Key = "custom." + script.Name;
    if (const double* number = std::get_if<double>(&*run)) {
      reading.Value = *number;
    } else {
      reading.ValueText = std::get<std::string>(std::move(*run));
    }
    reading.TS = timestamp;
    last_run_by_name_[script.Name] = now;
  }
  return collection;
}

}  // namespace orvo::scripts
