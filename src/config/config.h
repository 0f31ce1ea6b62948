// The agent's YAML configuration file: defaults, corrections and derived directories.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::config {

// Built once at start-up and only read afterwards.
struct Config {
  std::string ServerURL;
  std::string AgentToken;
  std::int64_t IntervalSec = 60;
  std::int64_t NetworkIntervalSec = 0;
  std::int64_t HeartbeatIntervalSec = 0;
  std::string Hostname;
  std::string InstallDir;
  std::string AgentScpDir;
  std::int64_t ScriptsSyncInterval = 3600;
  bool InsecureTLS = false;
  std::string PayloadKey;
  bool EncryptPayload = true;
};

// The default installation directory joined with "agent-scp".
std::string DefaultScpDir();

// Interprets the text of a configuration file that was read from path (the path only serves
// to derive an empty install_dir).
Result<Config> ParseConfig(std::string_view text, std::string_view path);

// Reads the file and interprets it; a read failure is returned unchanged
// ("open /etc/orvo-agent/config.yaml: no such file or directory").
Result<Config> Load(const std::string& path);

}  // namespace orvo::config
