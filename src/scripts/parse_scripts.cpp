#include "base/saturate.h"
#include "encoding/values.h"
#include "scripts/scripts.h"

namespace orvo::scripts {
namespace {

std::int64_t wholeSeconds(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  if (member == object.end() || !member->is_number()) return 0;
  return SaturatingInt64(member->get<double>());
}

bool flag(const nlohmann::json& object, const char* key) {
  const auto member = object.find(key);
  return member != object.end() && member->is_boolean() && member->get<bool>();
}

}  // namespace

std::vector<RemoteScript> parseScripts(const nlohmann::json& elements) {
  std::vector<RemoteScript> scripts;
  if (!elements.is_array()) return scripts;
  scripts.reserve(elements.size());
  for (const nlohmann::json& element : elements) {
    if (!element.is_object()) continue;
    RemoteScript& script = scripts.emplace_back();
    script.Name = encoding::strVal(element, "name");
    script.Command = encoding::strVal(element, "command");
    script.IntervalSec = wholeSeconds(element, "interval_sec");
    script.TimeoutSec = wholeSeconds(element, "timeout_sec");
    script.OutputType = encoding::strVal(element, "output_type");
    script.RunNow = flag(element, "run_now");
  }
  return scripts;
}

}  // namespace orvo::scripts
