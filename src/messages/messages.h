// The messages of the agent API: push bodies, their records, and the scripts-sync body.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace orvo::messages {

// One value of one metric. A reading may carry a value, a text, both or neither.
struct MetricReading {
  std::string Key;
  std::optional<double> Value;
  std::string ValueText;
  std::string TS;  // RFC 3339 UTC, whole seconds, "Z"
};

struct ScriptRunResult {
  std::string Name;
  bool OK = false;
  std::string Error;
};

// The acknowledgement of one probe run.
struct ProbeAckItem {
  std::int64_t ID = 0;
  bool OK = false;
  std::string Error;  // the probe's own text, unshortened; empty when up
};

// The outcome of one delivered file.
struct DeployAckItem {
  std::int64_t DeploymentID = 0;  // the item's "deployment_id" (0 when missing)
  bool OK = false;                // true only when the file was written
  std::string Error;              // empty on success, else why the first failing step failed
  std::string SHA256;             // on success, lower-case hex SHA-256 of the decoded content
};

// The body of every push. Empty optional members are left out when written.
struct PushPayload {
  std::string PushKind;  // "heartbeat" or empty
  std::string Hostname;
  std::string IPAddress;
  std::map<std::string, std::string> NetIfaceIPs;
  std::string OSFamily;
  std::string OSVersion;
  std::string Arch;
  std::string AgentVersion;
  std::vector<MetricReading> Metrics;
  std::vector<ScriptRunResult> ScriptResults;
  std::vector<DeployAckItem> DeployAck;
  std::vector<ProbeAckItem> ProbeAcks;
};

// One runnable file of the managed directory as the inventory sync reports it.
struct ScriptsSyncEntry {
  std::int64_t ModTime = 0;  // last modification, whole seconds since the Unix epoch
  std::string Name;          // the file's own name, without directories
  std::string RelPath;       // path below the managed directory, "/" between components
  std::string SHA256;        // 64 lower-case hexadecimal digits of the content's SHA-256
  std::int64_t Size = 0;     // bytes, as the walk saw the entry itself
};

// The JSON text of a push body. Fails, so that nothing is sent, when a value is not a finite
// number ("json: unsupported value: NaN").
Result<std::string> WritePushPayload(const PushPayload& payload);
// The same text written over the content of `out`, a buffer kept from push to push.
Result<void> WritePushPayload(const PushPayload& payload, std::string& out);

// {"install_dir":...,"scripts":[...]}; an empty inventory gives "scripts":[].
Result<std::string> WriteScriptsSync(std::string_view install_dir,
                                     const std::vector<ScriptsSyncEntry>& scripts);

}  // namespace orvo::messages
