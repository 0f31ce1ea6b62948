#include "messages/messages.h"

#include "encoding/json_writer.h"

namespace orvo::messages {
namespace {

void WriteReading(encoding::JsonWriter& w, const MetricReading& r) {
  w.BeginObject();
  w.Key("key");
  w.String(r.Key);
  if (r.Value.has_value()) {
    w.Key("value");
    w.Number(*r.Value);
  }
  if (!r.ValueText.empty()) {
    w.Key("value_text");
    w.String(r.ValueText);
  }
  w.Key("ts");
  w.String(r.TS);
  w.EndObject();
}

void WriteOptionalText(encoding::JsonWriter& w, std::string_view key, const std::string& text) {
  if (text.empty()) return;
  w.Key(key);
  w.String(text);
}

void WriteScriptResult(encoding::JsonWriter& w, const ScriptRunResult& r) {
  w.BeginObject();
  w.Key("name");
  w.String(r.Name);
  w.Key("ok");
  w.Bool(r.OK);
  WriteOptionalText(w, "error", r.Error);
  w.EndObject();
}

void WriteDeployAck(encoding::JsonWriter& w, const DeployAckItem& a) {
  w.BeginObject();
  w.Key("deployment_id");
  w.Integer(a.DeploymentID);
  w.Key("ok");
  w.Bool(a.OK);
  WriteOptionalText(w, "error", a.Error);
  WriteOptionalText(w, "sha256", a.SHA256);
  w.EndObject();
}

void WriteProbeAck(encoding::JsonWriter& w, const ProbeAckItem& a) {
  w.BeginObject();
  w.Key("id");
  w.Integer(a.ID);
  w.Key("ok");
  w.Bool(a.OK);
  WriteOptionalText(w, "error", a.Error);
  w.EndObject();
}

template <typename Item, typename WriteItem>
void WriteArray(encoding::JsonWriter& w, const std::vector<Item>& items, WriteItem write) {
  w.BeginArray();
  for (const Item& item : items) write(w, item);
  w.EndArray();
}

}  // namespace

Result<std::string> WritePushPayload(const PushPayload& payload) {
  std::string out;
  if (auto written = WritePushPayload(payload, out); !written.ok()) return written.error();
  return out;
}

Result<void> WritePushPayload(const PushPayload& p, std::string& out) {
  encoding::JsonWriter w(out);
  w.BeginObject();
  WriteOptionalText(w, "push_kind", p.PushKind);
  w.Key("hostname");
  w.String(p.Hostname);
  WriteOptionalText(w, "ip_address", p.IPAddress);
  if (!p.NetIfaceIPs.empty()) {
    w.Key("net_iface_ips");
    w.StringMap(p.NetIfaceIPs);
  }
  w.Key("os_family");
  w.String(p.OSFamily);
  w.Key("os_version");
  w.String(p.OSVersion);
  w.Key("arch");
  w.String(p.Arch);
  w.Key("agent_version");
  w.String(p.AgentVersion);
  w.Key("metrics");
  WriteArray(w, p.Metrics, WriteReading);
  if (!p.ScriptResults.empty()) {
    w.Key("script_results");
    WriteArray(w, p.ScriptResults, WriteScriptResult);
  }
  if (!p.DeployAck.empty()) {
    w.Key("deploy_ack");
    WriteArray(w, p.DeployAck, WriteDeployAck);
  }
  if (!p.ProbeAcks.empty()) {
    w.Key("probe_acks");
    WriteArray(w, p.ProbeAcks, WriteProbeAck);
  }
  w.EndObject();
  return w.Check();
}

Result<std::string> WriteScriptsSync(std::string_view install_dir,
                                     const std::vector<ScriptsSyncEntry>& scripts) {
  encoding::JsonWriter w;
  w.BeginObject();
  w.Key("install_dir");
  w.String(install_dir);
  w.Key("scripts");
  // Each entry is a map on the server's side, so its members go in sorted key order.
  WriteArray(w, scripts, [](encoding::JsonWriter& out, const ScriptsSyncEntry& e) {
    out.BeginObject();
    out.Key("mod_time");
    out.Integer(e.ModTime);
    out.Key("name");
    out.String(e.Name);
    out.Key("rel_path");
    out.String(e.RelPath);
    out.Key("sha256");
    out.String(e.SHA256);
    out.Key("size");
    out.Integer(e.Size);
    out.EndObject();
  });
  w.EndObject();
  return std::move(w).Finish();
}

}  // namespace orvo::messages
