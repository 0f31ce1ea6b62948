#include "agent/next_tick.h"

#include <algorithm>
#include <array>

namespace orvo::agent {

NextTick ChooseNextTick(const TimerDeadlines& deadlines, MonoTime now) {
  // In the order that breaks ties between equal deadlines.
  const std::array<std::optional<MonoTime>, 3> due = {deadlines.heartbeat, deadlines.network,
                                                      deadlines.metrics};
  constexpr std::array<TickKind, 3> kinds = {TickKind::Heartbeat, TickKind::Network,
                                             TickKind::Metrics};
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < due.size(); ++i) {
    if (due[i] && (!first || *due[i] < *due[*first])) first = i;
  }
  const MonoTime earliest = *due[*first];
  if (earliest <= now) return {kinds[*first], now};

  MonoTime wake_at = earliest;
  for (const std::optional<MonoTime>& deadline : due) {
    if (deadline && *deadline <= earliest + kSharedWakeWindow) {
      wake_at = std::max(wake_at, *deadline);
    }
  }
  return {kinds[*first], wake_at};
}

}  // namespace orvo::agent
