// parseScripts on arbitrary "scripts" arrays, and the runner on what it yields with runs that
// end however the input says: one script per object element with its members read by their
// types, one result per due script, a reading for each success and only for it, each run
// asked of the process runner in the one allowed form, and nothing run again before its time.
//
// Input parts (separated by 0x1e): the "scripts" JSON, then the ends of the runs in turn (a
// kind byte and the output).
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "base/saturate.h"
#include "base/time_text.h"
#include "encoding/answer.h"
#include "encoding/values.h"
#include "fakes.h"
#include "fuzz_support.h"
#include "platform/paths.h"
#include "scripts/scripts.h"
#include "testing/fake_clock.h"

namespace {

using nlohmann::json;
using orvo::scripts::RemoteScript;

std::int64_t WholeSeconds(const json& element, const char* key) {
  const auto member = element.find(key);
  return member != element.end() && member->is_number()
             ? orvo::SaturatingInt64(member->get<double>())
             : 0;
}

void CheckParsed(const json& elements, const std::vector<RemoteScript>& scripts) {
  std::vector<const json*> objects;
  if (elements.is_array()) {
    for (const json& element : elements) {
      if (element.is_object()) objects.push_back(&element);
    }
  }
  FUZZ_CHECK(scripts.size() == objects.size(), std::to_string(scripts.size()));
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    const json& element = *objects[i];
    const RemoteScript& script = scripts[i];
    FUZZ_CHECK(script.Name == orvo::encoding::strVal(element, "name") &&
                   script.Command == orvo::encoding::strVal(element, "command") &&
                   script.OutputType == orvo::encoding::strVal(element, "output_type"),
               element.dump());
    FUZZ_CHECK(script.IntervalSec == WholeSeconds(element, "interval_sec") &&
                   script.TimeoutSec == WholeSeconds(element, "timeout_sec"),
               element.dump());
    const auto run_now = element.find("run_now");
    FUZZ_CHECK(script.RunNow ==
                   (run_now != element.end() && run_now->is_boolean() && run_now->get<bool>()),
               element.dump());
  }
}

// The runs of one collection as the process runner saw them, the results and readings.
void CheckCollection(const orvo::scripts::Collection& collection,
                     const std::vector<orvo::platform::ProcessSpec>& specs, std::size_t first_spec,
                     const std::string& timestamp) {
  std::size_t successes = 0;
  for (const auto& result : collection.results) {
    if (result.OK) {
      ++successes;
      FUZZ_CHECK(result.Error.empty(), result.Error);
    } else {
      FUZZ_CHECK(!result.Error.empty(), result.Name);
    }
  }
  FUZZ_CHECK(collection.readings.size() == successes, std::to_string(successes));
  for (const auto& reading : collection.readings) {
    FUZZ_CHECK(reading.Key.starts_with("custom.") && reading.TS == timestamp, reading.Key);
    if (reading.Value) FUZZ_CHECK(std::isfinite(*reading.Value), reading.Key);
  }
  for (std::size_t i = first_spec; i < specs.size(); ++i) {
    const auto& spec = specs[i];
    // A script is never cut short by a stop: it runs out its own deadline.
    FUZZ_CHECK(!spec.stop.has_value(), "a script run would end on a stop");
    FUZZ_CHECK(spec.max_output == orvo::scripts::kMaxScriptOutput, "output limit");
    const bool shell = spec.argv.size() == orvo::platform::kShellArgv.size() + 1 &&
                       std::equal(orvo::platform::kShellArgv.begin(),
                                  orvo::platform::kShellArgv.end(), spec.argv.begin());
    const bool script_host = spec.argv.size() == orvo::platform::kScriptHostArgv.size() + 1 &&
                             std::equal(orvo::platform::kScriptHostArgv.begin(),
                                        orvo::platform::kScriptHostArgv.end(), spec.argv.begin());
    FUZZ_CHECK(shell || script_host, spec.argv.front());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = orvo::fuzz::SplitParts(orvo::fuzz::AsText(data, size), 64);
  const auto elements = orvo::encoding::ReadJsonValue(parts.front());
  if (!elements.ok()) return 0;
  const std::vector<RemoteScript> scripts = orvo::scripts::parseScripts(*elements);
  CheckParsed(*elements, scripts);

  parts.erase(parts.begin());
  orvo::fuzz::AnswerPool pool(std::move(parts));
  orvo::testkit::FakeProcessRunner processes = orvo::fuzz::PoolProcessRunner(pool);
  orvo::testkit::FakeClock clock;
  orvo::scripts::Runner runner(processes, clock, [&pool](const std::string& path) {
    return orvo::fuzz::PoolFileHash(pool, path);
  });
  const std::string timestamp = orvo::UtcTimestamp(clock.Now());

  const auto first = runner.Collect(scripts);
  CheckCollection(first, processes.specs, 0, timestamp);
  std::set<std::string> succeeded;
  for (const auto& result : first.results) {
    if (result.OK) succeeded.insert(result.Name);
  }

  // At the same instant, a script whose name has just succeeded is due only when asked to run
  // now.
  const std::size_t runs_before = processes.specs.size();
  const auto second = runner.Collect(scripts);
  CheckCollection(second, processes.specs, runs_before, timestamp);
  std::map<std::string, std::size_t> may_run;
  for (const RemoteScript& script : scripts) {
    if (script.Command.empty()) continue;
    if (script.RunNow || (script.IntervalSec > 0 && !succeeded.contains(script.Name))) {
      ++may_run[script.Name];
    }
  }
  for (const auto& result : second.results) {
    FUZZ_CHECK(may_run[result.Name]-- > 0, "ran again before its time: " + result.Name);
  }
  return 0;
}
