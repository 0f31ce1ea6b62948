// What the status page shows: per host its last push and per metric the recent values, with
// every count and text bounded so that no agent can make it grow without end.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"

namespace orvo::devserver {

struct BoardLimits {
  std::size_t max_hosts = 64;
  std::size_t max_metrics_per_host = 256;
  std::size_t history = 120;         // values kept per metric
  std::size_t max_text_bytes = 200;  // host names, keys and texts are cut to this
};

struct MetricHistory {
  std::deque<double> values;  // oldest first
  std::optional<double> latest_value;
  std::string latest_text;
  std::string latest_ts;  // the reading's own timestamp
};

struct HostRecord {
  std::string ip_address;
  std::string os;  // family and version
  std::string agent_version;
  WallTime last_push{};
  std::string last_kind;  // "push", "heartbeat", ...
  std::size_t pushes = 0;
  std::map<std::string, MetricHistory> metrics;
  std::size_t dropped_metrics = 0;  // readings of keys beyond max_metrics_per_host
};

// Safe for concurrent use.
class HostBoard {
 public:
  explicit HostBoard(BoardLimits limits = {}) : limits_(limits) {}

  // Takes in one opened push body. A new host beyond max_hosts replaces the host whose last
  // push is oldest. A reading whose key and timestamp equal the last one taken for that key
  // (the readings that script and probe pushes send again) updates the latest value without
  // adding to the history.
  void Record(const nlohmann::json& push, WallTime received);

  // Calls reader with the hosts by name while nothing can change them.
  void Read(const std::function<void(const std::map<std::string, HostRecord>&)>& reader) const;

  const BoardLimits& limits() const { return limits_; }

 private:
  std::string Bounded(std::string_view text) const;

  BoardLimits limits_;
  mutable std::mutex mutex_;
  std::map<std::string, HostRecord> hosts_;
};

}  // namespace orvo::devserver
