#include "base/time_text.h"

#include <cstdio>
#include <ctime>
#include <mutex>

namespace orvo {
namespace {

void AppendFormatted(std::string& out, const char* pattern, int year, unsigned month, unsigned day,
                     long hour, long minute, long second) {
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, pattern, year, month, day, hour, minute, second);
  out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

std::string UtcTimestamp(WallTime time) {
  std::string text;
  AssignUtcTimestamp(text, time);
  return text;
}

void AssignUtcTimestamp(std::string& out, WallTime time) {
  using namespace std::chrono;
  const auto secs = floor<seconds>(time);
  const auto day = floor<days>(secs);
  const year_month_day ymd{day};
  const hh_mm_ss hms{secs - day};
  out.clear();
  AppendFormatted(out, "%04d-%02u-%02uT%02ld:%02ld:%02ldZ", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<long>(hms.hours().count()), static_cast<long>(hms.minutes().count()),
                  static_cast<long>(hms.seconds().count()));
}

std::string LocalLogTime(WallTime time) {
  std::string text;
  AppendLocalLogTime(text, time);
  return text;
}

void AppendLocalLogTime(std::string& out, WallTime time) {
  // std::localtime hands back a shared buffer; the lock keeps two loggers from racing on it.
  static std::mutex localtime_mu;
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  {
    std::lock_guard lock(localtime_mu);
    const std::tm* local = std::localtime(&t);
    if (local != nullptr) parts = *local;
  }
  AppendFormatted(out, "%04d/%02u/%02u %02ld:%02ld:%02ld", parts.tm_year + 1900,
                  static_cast<unsigned>(parts.tm_mon + 1), static_cast<unsigned>(parts.tm_mday),
                  static_cast<long>(parts.tm_hour), static_cast<long>(parts.tm_min),
                  static_cast<long>(parts.tm_sec));
}

}  // namespace orvo
