#include <limits>
#include <utility>

#include "base/time_text.h"
#include "probes/http_probe.h"
#include "probes/probes.h"
#include "probes/reachability.h"

namespace orvo::probes {
namespace {

// TimeoutSec seconds as a time limit; a limit beyond what milliseconds hold saturates.
std::chrono::milliseconds TimeLimit(std::int64_t seconds) {
  constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
  if (seconds > kMaxSeconds) return std::chrono::milliseconds::max();
  return std::chrono::seconds(seconds);
}

// Due on the wall clock: `interval` whole seconds or more since the last run. A clock set
// back before the last run gives a negative elapsed time, which is never due.
bool IsDue(const Definition& definition, WallTime now) {
  if (definition.RunPending || definition.lastRun == WallTime{}) return true;
  const auto elapsed = now - definition.lastRun;
  if (elapsed < WallTime::duration::zero()) return false;
  // Whole seconds, so that a huge interval cannot overflow a finer unit.
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed).count() >=
         definition.IntervalSec;
}

void AppendReadings(const Definition& definition, const ProbeOutcome& outcome,
                    const std::string& timestamp, std::vector<messages::MetricReading>& readings) {
  const std::string prefix = "probe." + slugify(definition.Name) + ".";
  readings.push_back(metric(prefix + "up", outcome.up ? 1.0 : 0.0,
                            outcome.up ? std::string() : shortProbeError(outcome.error),
                            timestamp));
  readings.push_back(metric(prefix + "latency_ms",
                            outcome.up ? std::optional<double>(outcome.latencyMs) : std::nullopt,
                            {}, timestamp));
  if (definition.ProbeType == "http" && outcome.httpStatus) {
    readings.push_back(metric(prefix + "http_status", *outcome.httpStatus, {}, timestamp));
  }
  for (const auto& [key, value] : outcome.extracts) {
    readings.push_back(metric(prefix + "extract." + slugify(key), value, {}, timestamp));
  }
}

}  // namespace

ProbeOutcome runOne(const platform::StopToken& stop, const Definition& definition,
                    platform::ProcessRunner& processes, const Clock& clock) {
  const std::chrono::milliseconds timeout = TimeLimit(definition.TimeoutSec);
  if (definition.ProbeType == "icmp") {
    ReachabilityOutcome reachability = runICMP(stop, definition.Config, timeout, processes, clock);
    ProbeOutcome outcome;
    outcome.up = reachability.up;
    outcome.error = std::move(reachability.error);
    outcome.latencyMs = reachability.latencyMs;
    return outcome;
  }
  return runHTTP(stop, definition.Config, timeout, clock);
}

Runner::Runner(platform::ProcessRunner& processes, const Clock& clock)
    : clock_(clock),
      probe_([&processes, &clock](const platform::StopToken& stop, const Definition& definition) {
        return runOne(stop, definition, processes, clock);
      }) {}

Runner::Runner(const Clock& clock, ProbeFunction probe) : clock_(clock), probe_(std::move(probe)) {}

Runner NewRunner(platform::ProcessRunner& processes, const Clock& clock) {
  return Runner(processes, clock);
}

void Runner::Sync(std::vector<Definition> definitions) {
  std::map<std::int64_t, Definition> table;
  for (Definition& definition : definitions) {
    const auto previous = definitions_.find(definition.ID);
    definition.lastRun = previous == definitions_.end() ? WallTime{} : previous->second.lastRun;
    const std::int64_t id = definition.ID;
    table.insert_or_assign(id, std::move(definition));
  }
  definitions_ = std::move(table);
}

Collection Runner::Collect(const platform::StopToken& stop) {
  const WallTime now = clock_.Now();
  const std::string timestamp = UtcTimestamp(now);
  Collection collection;
  for (auto& [id, definition] : definitions_) {
    if (!IsDue(definition, now)) continue;
    const ProbeOutcome outcome = probe_(stop, definition);
    definition.lastRun = now;
    definition.RunPending = false;
    AppendReadings(definition, outcome, timestamp, collection.readings);
    collection.acks.push_back(Ack{definition.ID, outcome.up, outcome.error});
  }
  return collection;
}

}  // namespace orvo::probes
