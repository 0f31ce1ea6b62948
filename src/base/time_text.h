// Time texts: UTC timestamps for readings and the local time stamp of log lines.
#pragma once

#include <string>

#include "base/clock.h"

namespace orvo {

// RFC 3339 in UTC with whole seconds and "Z": "2026-12-15T05:52:24Z".
std::string UtcTimestamp(WallTime time);
// The same text written over the content of `out`, whose capacity is reused.
void AssignUtcTimestamp(std::string& out, WallTime time);

// Local date and time as "2006/01/02 15:04:05".
std::string LocalLogTime(WallTime time);
// The same text appended to `out`.
void AppendLocalLogTime(std::string& out, WallTime time);

}  // namespace orvo
