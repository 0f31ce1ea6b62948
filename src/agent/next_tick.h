// Which of the loop's three timers it serves next, and when it wakes for it.
#pragma once

#include <chrono>
#include <optional>

#include "base/clock.h"

namespace orvo::agent {

// A timer may fire this much late so that it shares its wake-up with a timer due within this
// much after it: a heartbeat due 30 ms before a network push is sent in that push's wake-up
// instead of waking the process on its own. No timer ever fires early.
inline constexpr std::chrono::milliseconds kSharedWakeWindow{50};

enum class TickKind { Heartbeat, Network, Metrics };

struct TimerDeadlines {
  MonoTime metrics;
  MonoTime network;
  std::optional<MonoTime> heartbeat;  // only while the heartbeat timer exists
};

struct NextTick {
  TickKind kind;     // the timer due first; at equal deadlines heartbeat, network, metrics
  MonoTime wake_at;  // when the loop takes it
};

// A timer already due is taken at once (`wake_at` is `now`): it does not wait for timers that
// are not. Otherwise the loop wakes at the latest deadline within kSharedWakeWindow of the
// earliest, and the timers due by then run one after the other in that one wake-up.
NextTick ChooseNextTick(const TimerDeadlines& deadlines, MonoTime now);

}  // namespace orvo::agent
