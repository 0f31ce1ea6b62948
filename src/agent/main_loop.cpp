// The main loop: three one-shot timers on the monotonic clock and the stop token.
#include <algorithm>
#include <chrono>

#include "agent/agent.h"
#include "agent/next_tick.h"

namespace orvo::agent {
namespace {

// Intervals can be as large as the server likes; a deadline further than this would overflow
// the clock's range and is as good as never.
constexpr std::int64_t kLongestArmSeconds = 100LL * 365 * 24 * 3600;

}  // namespace

void Agent::RunLoop() {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  auto arm = [&](std::int64_t interval) {
    return s_.clock.Monotonic() +
           seconds(std::clamp<std::int64_t>(interval, 0, kLongestArmSeconds));
  };

  const Intervals first = intervals_.Current();
  MonoTime metrics_at = arm(first.metrics);
  MonoTime network_at = arm(first.network);
  // The heartbeat timer exists only while its interval is above 0.
  bool heartbeat_on = first.heartbeat > 0;
  MonoTime heartbeat_at = heartbeat_on ? arm(first.heartbeat) : MonoTime{};

  for (;;) {
    // The values of this turn: a change made by this turn's push takes effect at the re-arm
    // after the next tick of the same timer.
    const Intervals turn = intervals_.Current();
    if (turn.heartbeat > 0 && !heartbeat_on) {
      heartbeat_on = true;
      heartbeat_at = arm(turn.heartbeat);
    }
    if (turn.heartbeat <= 0) heartbeat_on = false;

    MonoTime now = s_.clock.Monotonic();
    const NextTick tick =
        ChooseNextTick({.metrics = metrics_at,
                        .network = network_at,
                        .heartbeat = heartbeat_on ? std::optional(heartbeat_at) : std::nullopt},
                       now);
    // The process sleeps here between ticks, in one wait on the deadline and the stop token.
    for (;;) {
      if (s_.stop.Cancelled()) return;
      if (now >= tick.wake_at) break;
      const auto remaining = std::chrono::ceil<milliseconds>(tick.wake_at - now);
      if (s_.waitForStop(s_.stop, remaining.count())) return;
      now = s_.clock.Monotonic();
    }

    switch (tick.kind) {
      case TickKind::Heartbeat:
        pushHeartbeat();
        heartbeat_at = arm(turn.heartbeat);
        break;
      case TickKind::Network:
        if (turn.network < turn.metrics) pushNetwork();
        network_at = arm(turn.network);
        break;
      case TickKind::Metrics:
        pushMetrics();
        metrics_at = arm(turn.metrics);
        break;
    }
  }
}

}  // namespace orvo::agent
