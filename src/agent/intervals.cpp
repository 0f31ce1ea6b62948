#include "agent/intervals.h"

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
  std::lock_guard lock(intervalsMu_);
  values_ = corrected;
}

Intervals IntervalState::Current() const {
  std::lock_guard lock(intervalsMu_);
  return values_;
}

}  // namespace orvo::agent
