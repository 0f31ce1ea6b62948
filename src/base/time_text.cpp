#include "base/time_text.h"

#include <cstdio>

namespace orvo {
namespace {

void AppendTwoDigits(std::string& out, int value) {
  out.push_back(static_cast<char>('0' + value / 10));
  out.push_back(static_cast<char>('0' + value % 10));
}

// "2006<date_mark>01<date_mark>02<between>15:04:05". Every log line and every reading's
// timestamp is written here, so the usual case puts the digits down one by one; a year that
// does not have four digits, or a field out of its range, takes printf's way.
void AppendCivil(std::string& out, const CivilTime& time, char date_mark, char between) {
  const bool usual = time.year >= 0 && time.year <= 9999 && time.month >= 0 && time.month <= 99 &&
                     time.day >= 0 && time.day <= 99 && time.hour >= 0 && time.hour <= 99 &&
                     time.minute >= 0 && time.minute <= 99 && time.second >= 0 && time.second <= 99;
  if (!usual) {
    char buf[96];
    const int n = std::snprintf(buf, sizeof buf, "%04d%c%02d%c%02d%c%02d:%02d:%02d", time.year,
                                date_mark, time.month, date_mark, time.day, between, time.hour,
                                time.minute, time.second);
    out.append(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
    return;
  }
  AppendTwoDigits(out, time.year / 100);
  AppendTwoDigits(out, time.year % 100);
  out.push_back(date_mark);
  AppendTwoDigits(out, time.month);
  out.push_back(date_mark);
  AppendTwoDigits(out, time.day);
  out.push_back(between);
  AppendTwoDigits(out, time.hour);
  out.push_back(':');
  AppendTwoDigits(out, time.minute);
  out.push_back(':');
  AppendTwoDigits(out, time.second);
}

}  // namespace

std::string UtcTimestamp(WallTime time) {
  std::string text;
  AssignUtcTimestamp(text, time);
  return text;
}

void AssignUtcTimestamp(std::string& out, WallTime time) {
  out.clear();
  AppendCivil(out, UtcCivilTime(time), '-', 'T');
  out.push_back('Z');
}

void AppendLogTime(std::string& out, const CivilTime& time) {
  AppendCivil(out, time, '/', ' ');
}

}  // namespace orvo
