// ParseConfig on arbitrary YAML: a configuration it accepts always has its corrected values
// (intervals at their floors, directories set, encryption on with a key), and writing that
// configuration out again reads back to exactly the same settings; errors are one line.
#include <cstdio>
#include <string>

#include "base/unicode.h"
#include "config/config.h"
#include "fuzz_support.h"

namespace {

using orvo::config::Config;

constexpr std::string_view kConfigPath = "/etc/orvo-agent/config.yaml";

// A double-quoted YAML scalar holding text exactly: only printable ASCII is written as is.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    const orvo::unicode::Rune rune = orvo::unicode::DecodeRune(text);
    text.remove_prefix(rune.size);
    const char32_t c = rune.value;
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[16];
      if (c <= 0xffff) {
        std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
      } else {
        std::snprintf(escaped, sizeof escaped, "\\U%08X", static_cast<unsigned>(c));
      }
      out += escaped;
    }
  }
  return out + "\"";
}

std::string Written(const Config& c) {
  const auto flag = [](bool value) { return value ? "true" : "false"; };
  return "server_url: " + Quoted(c.ServerURL) + "\nagent_token: " + Quoted(c.AgentToken) +
         "\ninterval_sec: " + std::to_string(c.IntervalSec) +
         "\nnetwork_interval_sec: " + std::to_string(c.NetworkIntervalSec) +
         "\nheartbeat_interval_sec: " + std::to_string(c.HeartbeatIntervalSec) +
         "\nhostname: " + Quoted(c.Hostname) + "\ninstall_dir: " + Quoted(c.InstallDir) +
         "\nagent_scp_dir: " + Quoted(c.AgentScpDir) +
         "\nscripts_sync_interval_sec: " + std::to_string(c.ScriptsSyncInterval) +
         "\ninsecure_tls: " + flag(c.InsecureTLS) + "\npayload_key: " + Quoted(c.PayloadKey) +
         "\nencrypt_payload: " + flag(c.EncryptPayload) + "\n";
}

bool SameSettings(const Config& a, const Config& b) {
  return a.ServerURL == b.ServerURL && a.AgentToken == b.AgentToken &&
         a.IntervalSec == b.IntervalSec && a.NetworkIntervalSec == b.NetworkIntervalSec &&
         a.HeartbeatIntervalSec == b.HeartbeatIntervalSec && a.Hostname == b.Hostname &&
         a.InstallDir == b.InstallDir && a.AgentScpDir == b.AgentScpDir &&
         a.ScriptsSyncInterval == b.ScriptsSyncInterval && a.InsecureTLS == b.InsecureTLS &&
         a.PayloadKey == b.PayloadKey && a.EncryptPayload == b.EncryptPayload;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = orvo::config::ParseConfig(orvo::fuzz::AsText(data, size), kConfigPath);
  if (!parsed.ok()) {
    const std::string& message = parsed.error().message;
    // Printed as one log line: no control byte, valid UTF-8.
    FUZZ_CHECK(message.starts_with("yaml: ") && !orvo::fuzz::HasControlByte(message) &&
                   orvo::fuzz::IsValidUtf8(message),
               message);
    return 0;
  }
  const Config& c = *parsed;
  FUZZ_CHECK(c.IntervalSec >= 15, std::to_string(c.IntervalSec));
  FUZZ_CHECK(c.NetworkIntervalSec <= c.IntervalSec, std::to_string(c.NetworkIntervalSec));
  FUZZ_CHECK(c.ScriptsSyncInterval >= 300, std::to_string(c.ScriptsSyncInterval));
  FUZZ_CHECK(!c.InstallDir.empty() && !c.AgentScpDir.empty(), "a directory left empty");
  FUZZ_CHECK(c.PayloadKey.empty() || c.EncryptPayload, "a payload key without encryption");

  // The settings written out read back the same: the corrections are already made. Texts
  // that are not UTF-8 (a "\ud800" escape) have no YAML spelling and are left out.
  for (const std::string* text :
       {&c.ServerURL, &c.AgentToken, &c.Hostname, &c.InstallDir, &c.AgentScpDir, &c.PayloadKey}) {
    if (!orvo::fuzz::IsValidUtf8(*text)) return 0;
  }
  const std::string written = Written(c);
  const auto reread = orvo::config::ParseConfig(written, kConfigPath);
  FUZZ_CHECK(reread.ok(), reread.error().message + "\n" + written);
  FUZZ_CHECK(SameSettings(*reread, c), written);
  return 0;
}
