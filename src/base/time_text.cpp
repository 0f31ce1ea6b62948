#include "base/time_text.h"

#include <cstdio>

namespace orvo {
namespace {

void AppendFormatted(std::string& out, const char* pattern, const CivilTime& time) {
  char buf[64];
  const int n = std::snprintf(buf, sizeof buf, pattern, time.year, time.month, time.day, time.hour,
                              time.minute, time.second);
  out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string UtcTimestamp(WallTime time) {
  std::string text;
  AssignUtcTimestamp(text, time);
  return text;
}

void AssignUtcTimestamp(std::string& out, WallTime time) {
  out.clear();
  AppendFormatted(out, "%04d-%02d-%02dT%02d:%02d:%02dZ", UtcCivilTime(time));
}

void AppendLogTime(std::string& out, const CivilTime& time) {
  AppendFormatted(out, "%04d/%02d/%02d %02d:%02d:%02d", time);
}

}  // namespace orvo
