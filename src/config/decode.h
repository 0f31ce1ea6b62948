// The configuration file's YAML read into the settings record, before Load corrects values and
// derives directories. Internal to the config library.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "config/config.h"

namespace orvo::config {

inline constexpr std::string_view kDefaultInstallDir = "/opt/orvo-agent";

struct DecodedConfig {
  Config settings;               // the defaults, overlaid with what the file says
  std::string legacyScriptsDir;  // scripts_dir, the older name of agent_scp_dir
};

// Reads the text with the rules of Go's YAML v3 reader into a record preset with the defaults.
// A key that is absent, or present with no value or ~/null, keeps its default; keys outside
// the record are ignored. Fails, naming the line, on malformed YAML, a top level that is not a
// mapping, a repeated key, or a value of the wrong kind for its key (including a quoted number
// for an integer).
Result<DecodedConfig> DecodeConfig(std::string_view text);

}  // namespace orvo::config
