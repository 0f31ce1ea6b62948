// Which timer the loop takes next and when it wakes for it.
#include "agent/next_tick.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace orvo::agent {
namespace {

using std::chrono::milliseconds;

// Milliseconds after an arbitrary origin, with -1 for a heartbeat that is off.
struct Case {
  std::string name;
  int metrics, network, heartbeat, now;
  TickKind kind;
  int wake_at;
};

TEST(NextTick, WaitsAtMostTheWindowForATimerDueJustAfterTheFirst) {
  const Case cases[] = {
      {"a timer alone wakes at its own deadline", 15000, 1000, 2000, 0, TickKind::Network, 1000},
      {"a heartbeat due 30 ms before the network push waits for it", 15000, 2030, 2000, 0,
       TickKind::Heartbeat, 2030},
      {"a network push due 30 ms before the heartbeat waits for it", 15000, 2000, 2030, 0,
       TickKind::Network, 2030},
      {"exactly the window apart still shares", 15000, 2050, 2000, 0, TickKind::Heartbeat, 2050},
      {"one millisecond more than the window wakes twice", 15000, 2051, 2000, 0,
       TickKind::Heartbeat, 2000},
      {"the window counts from the earliest deadline, not from the one it waits for", 2070, 2030,
       2000, 0, TickKind::Heartbeat, 2030},
      {"all three within the window wake once", 2040, 2020, 2000, 0, TickKind::Heartbeat, 2040},
      {"a heartbeat that is off is neither taken nor waited for", 15000, 1000, -1, 0,
       TickKind::Network, 1000},
      {"equal deadlines: the heartbeat first", 15000, 2000, 2000, 0, TickKind::Heartbeat, 2000},
      {"equal deadlines: the network push before the metrics push", 15000, 15000, 20000, 0,
       TickKind::Network, 15000},
      {"an overdue timer runs at once and waits for nothing", 15000, 2030, 2000, 2010,
       TickKind::Heartbeat, 2010},
      {"a timer due this instant runs at once", 15000, 2030, 2000, 2000, TickKind::Heartbeat, 2000},
      {"the timer after a shared wake-up runs at once", 2060, 2030, 9000, 2035, TickKind::Network,
       2035},
  };
  const MonoTime origin{std::chrono::seconds(5000)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TimerDeadlines deadlines{
        .metrics = origin + milliseconds(c.metrics),
        .network = origin + milliseconds(c.network),
        .heartbeat =
            c.heartbeat < 0 ? std::nullopt : std::optional(origin + milliseconds(c.heartbeat))};
    const NextTick tick = ChooseNextTick(deadlines, origin + milliseconds(c.now));
    EXPECT_EQ(tick.kind, c.kind);
    EXPECT_EQ(tick.wake_at, origin + milliseconds(c.wake_at));
  }
}

}  // namespace
}  // namespace orvo::agent
