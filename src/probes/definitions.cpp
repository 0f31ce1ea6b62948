/*
 * Turns a JSON array of probe entries into Definition values, keeping input order and leaving out
 * entries that are not objects or lack a name or a known type. Numbers are truncated and saturated
 * first, and the lower limits are applied to the result.
 */
#include <utility>

#include "base/saturate.h"
#include "base/unicode.h"
#include "encoding/values.h"
#include "probes/probes.h"

namespace orvo::probes {

using encoding::asBool;
using encoding::asFloat;
using encoding::asString;
using encoding::memberOrNull;

std::vector<Definition> ParseDefinitions(nlohmann::json items) {
  std::vector<Definition> definitions;
  if (!items.is_array()) return definitions;
  for (nlohmann::json& item : items) {
    if (!item.is_object()) continue;
    Definition definition;
    definition.Name = asString(memberOrNull(item, "name"));
    definition.ProbeType = unicode::ToLower(asString(memberOrNull(item, "probe_type")));
    if (definition.Name.empty() ||
        (definition.ProbeType != "icmp" && definition.ProbeType != "http")) {
      continue;
    }
    // The object is moved out of items, which the function owns, so a large config is not copied;
    // another kind of value leaves Config at its default.
    if (const auto config = item.find("config"); config != item.end() && config->is_object()) {
      definition.Config = std::move(*config);
    }
    definition.ID = SaturatingInt64(asFloat(memberOrNull(item, "id")));
    definition.IntervalSec = SaturatingInt64(asFloat(memberOrNull(item, "interval_sec")));
    definition.TimeoutSec = SaturatingInt64(asFloat(memberOrNull(item, "timeout_sec")));
    definition.RunPending = asBool(memberOrNull(item, "run_pending"));
    // Limits follow truncation: a timeout of 0.5 becomes 0 and then 10.
    if (definition.IntervalSec < 5) definition.IntervalSec = 5;
    if (definition.TimeoutSec <= 0) definition.TimeoutSec = 10;
    definitions.push_back(std::move(definition));
  }
  return definitions;
}

}  // namespace orvo::probes
