// The three push intervals, corrected on every store and guarded by one mutex.
#pragma once

#include <cstdint>
#include <mutex>

#include <nlohmann/json.hpp>

namespace orvo::agent {

struct Intervals {
  std::int64_t metrics = 15;   // seconds, at least 15
  std::int64_t network = 1;    // seconds, 1 to metrics
  std::int64_t heartbeat = 0;  // seconds, 0 (off) or 2 to 300
};

class IntervalState {
 public:
  // Corrects the three values and stores them together.
  void setIntervals(std::int64_t metrics, std::int64_t network, std::int64_t heartbeat);
  Intervals Current() const;

  // Takes the interval keys of a server answer: "poll_interval_sec" when a number of at least
  // 15, "network_poll_interval_sec" when a number of at least 1, "heartbeat_interval_sec" when
  // any number (0 or less switches the heartbeat off), each truncated toward zero; then stores
  // through setIntervals, also when no key was present. Keys of another JSON type count as
  // absent. No answer (nullptr): nothing happens.
  void applyIntervalDirectives(const nlohmann::json* directives);

 private:
  mutable std::mutex mutex_;
  Intervals values_;
};

// The corrections alone: metrics at least 15; network 1 when not positive, then at most
// metrics; heartbeat 0 when negative, 2 for 1, at most 300.
Intervals CorrectIntervals(std::int64_t metrics, std::int64_t network, std::int64_t heartbeat);

}  // namespace orvo::agent
