// The agent's answer reader: a server answer's JSON text becomes the directives the agent acts
// on, every part of the text checked and only what the agent reads kept.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvo::encoding {

// Accepts and refuses exactly the texts ReadAnswer does, with the same error texts (Go's), and
// never refuses an answer for its size. What it returns reads, through every reader of the
// agent, as ReadAnswer's object does; it holds only what those readers look at:
//
// - the members "poll_interval_sec", "network_poll_interval_sec", "heartbeat_interval_sec"
//   when they are numbers, and the envelope's "v", "n", "c" when they are strings;
// - "scp_deploy", "scripts" and "probes" when they are arrays, their elements pruned to what
//   DeployFiles, parseScripts and ParseDefinitions with the probes read, by key and JSON type:
//   a member of a type its reader reads as missing is left out, a member read as text through
//   asString holds that text when it is an object or an array (CanonicalText), the values of a
//   "status_in" assertion are cut to their distinct whole numbers;
// - of the list elements: scripts that can never run (no command, or neither "run_now" nor a
//   positive interval), probes ParseDefinitions drops, assertions that cannot fail and
//   extractors of no known kind are left out, and so are elements that are not objects, except
//   in "scp_deploy": the agent logs how many elements that array had and DeployFiles makes the
//   managed directory for any non-empty one, so those elements become one trailing binary
//   element holding their count (read it with ElementCount);
// - of each list, at most kListItemLimit elements that are kept: those beyond are checked,
//   dropped and counted in the trailing element (read it with ElementsOverLimit), so that what
//   one answer asks of the agent, and the acknowledgements and results it sends back, stay
//   bounded.
//
// Every other member, at any depth, is checked and dropped as it is read, so what the agent
// ignores costs nothing but the reading; a duplicated member name keeps its last value, as in
// ReadAnswer. Malformed text costs what CheckAnswer needs for the text with its accepted
// strings emptied.
Result<nlohmann::json> ReadDirectives(std::string_view text);

// The most deployments, scripts or probes one answer may hand the agent. Far above what a
// server asks of one host at a time, yet 16 MiB of tiny elements stays within the memory the
// agent may take for an answer, with its acknowledgements and results.
inline constexpr std::size_t kListItemLimit = 100'000;

// How many elements an array had in the answer: its size, with the elements that
// ReadDirectives folded into a trailing count or dropped over the limit added back. 0 for
// anything but an array.
std::size_t ElementCount(const nlohmann::json& array);

// How many elements of a list as ReadDirectives keeps it were dropped beyond kListItemLimit.
std::size_t ElementsOverLimit(const nlohmann::json& array);

}  // namespace orvo::encoding
