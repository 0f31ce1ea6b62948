#include "agent/intervals.h"

#include "base/saturate.h"

namespace orvo::agent {

Intervals CorrectIntervals(std::int64_t metrics, std::int64_t network, std::int64_t heartbeat) {
  Intervals v;
  v.metrics = metrics < 15 ? 15 : metrics;
  v.network = network <= 0 ? 1 : network;
  if (v.network > v.metrics) v.network = v.metrics;
  v.heartbeat = heartbeat < 0 ? 0 : heartbeat;
  if (v.heartbeat == 1) v.heartbeat = 2;
  if (v.heartbeat > 300) v.heartbeat = 300;
  return v;
}

void IntervalState::setIntervals(std::int64_t metrics, std::int64_t network,
                                 std::int64_t heartbeat) {
  const Intervals corrected = CorrectIntervals(metrics, network, heartbeat);
  std::lock_guard lock(mutex_);
  values_ = corrected;
}

Intervals IntervalState::Current() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void IntervalState::applyIntervalDirectives(const nlohmann::json* directives) {
  if (directives == nullptr) return;
  Intervals next = Current();
  auto number = [&](const char* key) -> const nlohmann::json* {
    if (!directives->is_object()) return nullptr;
    const auto it = directives->find(key);
    return it != directives->end() && it->is_number() ? &*it : nullptr;
  };
  if (const auto* poll = number("poll_interval_sec"); poll && poll->get<double>() >= 15) {
    next.metrics = SaturatingInt64(poll->get<double>());
  }
  if (const auto* net = number("network_poll_interval_sec"); net && net->get<double>() >= 1) {
    next.network = SaturatingInt64(net->get<double>());
  }
  if (const auto* beat = number("heartbeat_interval_sec")) {
    next.heartbeat = SaturatingInt64(beat->get<double>());
  }
  setIntervals(next.metrics, next.network, next.heartbeat);
}

}  // namespace orvo::agent
