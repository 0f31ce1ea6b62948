#include "config/config.h"

#include <utility>

#include "config/decode.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace orvo::config {
namespace {

constexpr std::int64_t kMinIntervalSec = 15;
constexpr std::int64_t kMinScriptsSyncInterval = 300;
constexpr std::int64_t kDefaultScriptsSyncInterval = 3600;

}  // namespace

std::string DefaultScpDir() {
  return platform::JoinPath(kDefaultInstallDir, "agent-scp");
}

Result<Config> ParseConfig(std::string_view text, std::string_view path) {
  Result<DecodedConfig> decoded = DecodeConfig(text);
  if (!decoded.ok()) return decoded.error();
  Config cfg = std::move(decoded->settings);
  const std::string& legacy_scripts_dir = decoded->legacyScriptsDir;

  if (cfg.IntervalSec < kMinIntervalSec) cfg.IntervalSec = kMinIntervalSec;
  // Capped by the interval as corrected just above.
  if (cfg.NetworkIntervalSec > 0 && cfg.NetworkIntervalSec > cfg.IntervalSec) {
    cfg.NetworkIntervalSec = cfg.IntervalSec;
  }
  // A small value means "use the default", not "use the least".
  if (cfg.ScriptsSyncInterval < kMinScriptsSyncInterval) {
    cfg.ScriptsSyncInterval = kDefaultScriptsSyncInterval;
  }
  // The older key only counts while agent_scp_dir is left at (or set to) the default.
  if (!legacy_scripts_dir.empty() && cfg.AgentScpDir == DefaultScpDir()) {
    cfg.AgentScpDir = legacy_scripts_dir;
  }
  // Only an explicit empty text gets here: the default is not empty.
  if (cfg.InstallDir.empty()) {
    cfg.InstallDir = platform::DirOf(path);
    if (cfg.InstallDir == ".") cfg.InstallDir = std::string(kDefaultInstallDir);
  }
  if (cfg.AgentScpDir.empty()) cfg.AgentScpDir = platform::JoinPath(cfg.InstallDir, "agent-scp");
  if (!cfg.PayloadKey.empty()) cfg.EncryptPayload = true;
  return cfg;
}

Result<Config> Load(const std::string& path) {
  Result<std::string> text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  return ParseConfig(*text, path);
}

}  // namespace orvo::config
