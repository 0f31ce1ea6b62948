// Server-defined probes: their definitions, the runner that decides which are due and runs
// them, and the metric readings and acknowledgements of each run.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "messages/messages.h"
#include "platform/process.h"
#include "platform/stop.h"

namespace orvo::probes {

// One probe as the server defined it.
struct Definition {
  std::int64_t ID = 0;           // 0 when the server sent none
  std::string Name;              // never empty
  std::string ProbeType;         // "icmp" or "http"
  std::int64_t IntervalSec = 5;  // at least 5
  std::int64_t TimeoutSec = 10;  // at least 1
  bool RunPending = false;
  nlohmann::json Config = nlohmann::json::object();  // always an object
  // When the runner last started a collection that ran this probe; the epoch means never.
  WallTime lastRun{};
};

// The acknowledgement of one probe run, the very record pushed to the server.
using Ack = messages::ProbeAckItem;

// Extracted numbers by extractor key.
using Extracts = std::map<std::string, double>;

// What one probe run yields.
struct ProbeOutcome {
  bool up = false;
  std::optional<int> httpStatus;  // present whenever an HTTP response came back
  Extracts extracts;
  std::string error;
  double latencyMs = 0;
};

// The accepted entries of a "probes" array, in input order. Elements that are not objects,
// have an empty name or a type other than "icmp" and "http" are dropped; intervals below 5 s
// become 5 and time limits of 0 or below become 10. Each configuration is moved out of items.
std::vector<Definition> ParseDefinitions(nlohmann::json items);

// Runs one probe under its own time limit and returns when it has finished. A stop ends it at
// once as down.
ProbeOutcome runOne(const platform::StopToken& stop, const Definition& definition,
                    platform::ProcessRunner& processes, const Clock& clock);

// Runs a probe for the runner; tests replace runOne with it.
using ProbeFunction =
    std::function<ProbeOutcome(const platform::StopToken& stop, const Definition& definition)>;

struct Collection {
  std::vector<messages::MetricReading> readings;
  std::vector<Ack> acks;
};

// Keeps the probe definitions between directive documents and runs the due ones. Used from
// one thread only.
class Runner {
 public:
  // Runs probes through runOne with the given process runner (for ping) and clock.
  Runner(platform::ProcessRunner& processes, const Clock& clock);
  // Runs probes through `probe`; the clock decides what is due and stamps the readings.
  Runner(const Clock& clock, ProbeFunction probe);

  // Replaces the table by `definitions` (a later duplicate ID replacing an earlier one),
  // keeping the last run time of every ID that stays.
  void Sync(std::vector<Definition> definitions);

  // Runs every due probe, one after another, and returns their readings and acknowledgements
  // in the order they ran. All readings carry one timestamp, taken before the first run, and
  // that instant is recorded as the last run of each probe that ran. A probe is due when the
  // server asked for a run, when it never ran, or when at least its interval has passed on
  // the wall clock since its last run (so a clock set back holds it until the clock has
  // passed the last run plus the interval again).
  Collection Collect(const platform::StopToken& stop);

  // The stored definitions by ID.
  const std::map<std::int64_t, Definition>& definitions() const { return definitions_; }

 private:
  const Clock& clock_;
  ProbeFunction probe_;
  std::map<std::int64_t, Definition> definitions_;
};

// An empty runner for the agent's life.
Runner NewRunner(platform::ProcessRunner& processes, const Clock& clock);

// One reading with the collection's timestamp; an empty text means none.
messages::MetricReading metric(std::string key, std::optional<double> value, std::string text,
                               const std::string& timestamp);

// A display name as a metric-key segment: lower case, only a-z, 0-9 and "_" (every other
// character, blanks and "-" included, becomes "_"), no "_" at either end, at most 48 bytes;
// "probe" when nothing is left.
std::string slugify(std::string_view text);

// An error text condensed for a reading: one of "host unreachable", "network unreachable",
// "timeout", "connection refused", "no route to host" when the text speaks of it (an empty
// text and ping's banner line count as "host unreachable"), otherwise the first line cut to
// 80 bytes. Never empty.
std::string shortProbeError(std::string_view text);

}  // namespace orvo::probes
