// The host's own time zone, for the log's time stamps.
#pragma once

#include <memory>

#include "base/local_zone.h"

namespace orvo::platform {

// The zone is read once and read again when an instant asked for lies a minute or more past
// the last reading (or before it, after the clock was set back): a log line costs no look at
// the zone's file, and a zone changed by the operator shows within about a minute.
class SystemLocalZone final : public LocalZone {
 public:
  SystemLocalZone();
  ~SystemLocalZone() override;
  SystemLocalZone(const SystemLocalZone&) = delete;
  SystemLocalZone& operator=(const SystemLocalZone&) = delete;

  CivilTime At(WallTime time) const override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// How long a reading of the zone is used before it is read again.
inline constexpr std::chrono::seconds kZoneReadAgainAfter{60};

}  // namespace orvo::platform
