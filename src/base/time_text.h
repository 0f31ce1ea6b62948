// Time texts: UTC timestamps for readings and the time stamp of log lines.
#pragma once

#include <string>

#include "base/clock.h"
#include "base/local_zone.h"

namespace orvo {

// RFC 3339 in UTC with whole seconds and "Z": "2026-12-15T05:52:24Z".
std::string UtcTimestamp(WallTime time);
// The same text written over the content of `out`, whose capacity is reused.
void AssignUtcTimestamp(std::string& out, WallTime time);

// A log line's time stamp, "2006/01/02 15:04:05", appended to `out`.
void AppendLogTime(std::string& out, const CivilTime& time);

}  // namespace orvo
