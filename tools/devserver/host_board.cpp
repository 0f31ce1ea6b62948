#include "devserver/host_board.h"

#include <algorithm>

#include "base/unicode.h"
#include "encoding/values.h"

namespace orvo::devserver {

std::string HostBoard::Bounded(std::string_view text) const {
  // Cutting may split a character; ToValidUtf8 turns the piece into U+FFFD.
  return unicode::ToValidUtf8(text.substr(0, limits_.max_text_bytes));
}

void HostBoard::Record(const nlohmann::json& push, WallTime received) {
  std::string name = Bounded(encoding::strVal(push, "hostname"));
  if (name.empty()) name = "(no hostname)";

  std::lock_guard lock(mutex_);
  auto found = hosts_.find(name);
  if (found == hosts_.end()) {
    if (hosts_.size() >= limits_.max_hosts && limits_.max_hosts > 0) {
      const auto oldest = std::min_element(hosts_.begin(), hosts_.end(), [](auto& a, auto& b) {
        return a.second.last_push < b.second.last_push;
      });
      hosts_.erase(oldest);
    }
    if (limits_.max_hosts == 0) return;
    found = hosts_.emplace(name, HostRecord{}).first;
  }
  HostRecord& host = found->second;
  host.last_push = received;
  ++host.pushes;
  const std::string kind = encoding::strVal(push, "push_kind");
  host.last_kind = kind.empty() ? "push" : Bounded(kind);
  if (const std::string ip = encoding::strVal(push, "ip_address"); !ip.empty()) {
    host.ip_address = Bounded(ip);
  }
  const std::string os =
      encoding::strVal(push, "os_family") + " " + encoding::strVal(push, "os_version");
  if (os != " ") host.os = Bounded(os);
  if (const std::string version = encoding::strVal(push, "agent_version"); !version.empty()) {
    host.agent_version = Bounded(version);
  }

  const auto metrics = push.find("metrics");
  if (metrics == push.end() || !metrics->is_array()) return;
  for (const auto& reading : *metrics) {
    const std::string key = Bounded(encoding::strVal(reading, "key"));
    if (key.empty()) continue;
    auto series = host.metrics.find(key);
    if (series == host.metrics.end()) {
      if (host.metrics.size() >= limits_.max_metrics_per_host) {
        ++host.dropped_metrics;
        continue;
      }
      series = host.metrics.emplace(key, MetricHistory{}).first;
    }
    MetricHistory& history = series->second;
    const std::string ts = Bounded(encoding::strVal(reading, "ts"));
    const auto value = reading.find("value");
    const bool has_value = value != reading.end() && value->is_number();
    const bool repeated = !ts.empty() && ts == history.latest_ts;
    history.latest_ts = ts;
    history.latest_text = Bounded(encoding::strVal(reading, "value_text"));
    history.latest_value.reset();
    if (!has_value) continue;
    history.latest_value = value->get<double>();
    if (repeated) continue;
    history.values.push_back(*history.latest_value);
    while (history.values.size() > limits_.history) history.values.pop_front();
  }
}

void HostBoard::Read(
    const std::function<void(const std::map<std::string, HostRecord>&)>& reader) const {
  std::lock_guard lock(mutex_);
  reader(hosts_);
}

}  // namespace orvo::devserver
