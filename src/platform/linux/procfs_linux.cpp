/*
 * Reads each text by cutting views off its front: TakeLine shortens the text, TakeField shortens
 * the line, and ToU64 or ToLoad accepts a field only as a whole. ParseStat, ParseLoadAvg,
 * ParseMeminfo and ParseSwaps return an Error when a figure they need is missing or malformed,
 * while ParseNetDev drops the line and goes on. No state is kept between calls, and names and
 * messages are copied into strings, so the caller's text need only outlive the call.
 */
#include "platform/linux/procfs_linux.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <string>

namespace orvo::platform::procfs {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Cuts the first line off text (without its newline) and returns it.
std::string_view TakeLine(std::string_view& text) {
  const auto end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  // Without a newline, end is npos and end + 1 would wrap to 0, removing nothing, so the callers'
  // loops over a non-empty text would never finish.
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

// Cuts the next blank-separated field off line; empty when none is left.
std::string_view TakeField(std::string_view& line) {
  std::size_t start = 0;
  while (start < line.size() && IsBlank(line[start])) ++start;
  std::size_t end = start;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  const std::string_view field = line.substr(start, end - start);
  // The blank after the field stays for the next call to skip: "cpu  100 20" gives "cpu" and
  // leaves "  100 20".
  line.remove_prefix(end);
  return field;
}

std::optional<std::uint64_t> ToU64(std::string_view field) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end check refuses a numeric prefix such as "12a"; a minus sign or a value of 2^64 and
  // above already fails through ec.
  if (field.empty() || ec != std::errc{} || end != field.data() + field.size()) {
    return std::nullopt;
  }
  return value;
}

// A load figure: finite and not negative, so no NaN or infinity can leave the reader.
std::optional<double> ToLoad(std::string_view field) {
  double value = 0;
  const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // from_chars also reads "nan", "inf" and "-0.7" as doubles, so range must be tested apart from
  // syntax.
  if (field.empty() || ec != std::errc{} || end != field.data() + field.size() ||
      !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

// The kibibytes of a "Key:  1234 kB" line of /proc/meminfo, in bytes.
std::optional<std::uint64_t> MeminfoBytes(std::string_view rest) {
  const auto number = ToU64(TakeField(rest));
  if (!number) return std::nullopt;
  const std::string_view unit = TakeField(rest);
  // A number with no unit is taken as it stands, unscaled.
  if (unit.empty()) return number;
  if (unit != "kB") return std::nullopt;
  return SaturatingMul(*number, 1024);
}

}  // namespace

Result<CpuTimes> ParseStat(std::string_view text) {
  while (!text.empty()) {
    std::string_view line = TakeLine(text);
    // The whole field is compared, so "cpu0" and the other per-processor lines do not match.
    if (TakeField(line) != "cpu") continue;
    // user nice system idle iowait irq softirq steal; guest and guest_nice follow but are
    // already counted in user and nice.
    constexpr int kIdle = 3;
    constexpr int kIowait = 4;
    CpuTimes times;
    int fields = 0;
    // Stopping at eight keeps the guest fields out: "100 20 30 400 50 6 7 8 900 1000" gives total
    // 621 and idle 450.
    for (; fields < 8; ++fields) {
      const std::string_view field = TakeField(line);
      if (field.empty()) break;
      const auto ticks = ToU64(field);
      if (!ticks) return Error{"bad cpu field \"" + std::string(field) + "\""};
      times.total = SaturatingAdd(times.total, *ticks);
      if (fields == kIdle || fields == kIowait) times.idle = SaturatingAdd(times.idle, *ticks);
    }
    // Here fields is the number of values read; three values leave it at 3, meaning the idle
    // column was never reached.
    if (fields <= kIdle) return Error{"cpu line has fewer than 4 fields"};
    return times;
  }
  return Error{"no cpu line"};
}

Result<LoadAverage> ParseLoadAvg(std::string_view text) {
  std::string_view line = TakeLine(text);
  // Each TakeField moves line on, so these three statements must stay in order. A missing field
  // comes back empty and fails in ToLoad, which lets one check cover all three.
  const auto load1 = ToLoad(TakeField(line));
  const auto load5 = ToLoad(TakeField(line));
  const auto load15 = ToLoad(TakeField(line));
  if (!load1 || !load5 || !load15) return Error{"no three load averages"};
  return LoadAverage{*load1, *load5, *load15};
}

Result<MemoryUse> ParseMeminfo(std::string_view text) {
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> available;
  // Reading ends once both figures are found, so later lines are not examined.
  while (!text.empty() && !(total && available)) {
    const std::string_view line = TakeLine(text);
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, colon);
    if (key != "MemTotal" && key != "MemAvailable") continue;
    const auto bytes = MeminfoBytes(line.substr(colon + 1));
    if (!bytes) return Error{"bad " + std::string(key) + " line"};
    (key == "MemTotal" ? total : available) = bytes;
  }
  if (!total) return Error{"no MemTotal line"};
  if (!available) return Error{"no MemAvailable line"};
  MemoryUse memory;
  memory.total_bytes = *total;
  // The subtraction is unsigned and would wrap if more were available than installed; 100 kB
  // against 200 kB gives 0 instead.
  memory.used_bytes = *total > *available ? *total - *available : 0;
  memory.used_percent = Percent(memory.used_bytes, memory.total_bytes);
  return memory;
}

Result<SwapUse> ParseSwaps(std::string_view text) {
  std::string_view header = TakeLine(text);
  // This also tells an empty text, which is an error, from a lone header.
  if (TakeField(header) != "Filename") return Error{"no header line"};
  SwapUse swap;
  while (!text.empty()) {
    std::string_view line = TakeLine(text);
    // Filename Type Size Used Priority; the kernel escapes blanks inside the file name.
    if (TakeField(line).empty()) continue;
    // Drops the Type column so that the next two fields are Size and Used.
    TakeField(line);
    const auto size_kib = ToU64(TakeField(line));
    const auto used_kib = ToU64(TakeField(line));
    if (!size_kib || !used_kib) return Error{"bad swap device line"};
    swap.total_bytes = SaturatingAdd(swap.total_bytes, SaturatingMul(*size_kib, 1024));
    swap.used_bytes = SaturatingAdd(swap.used_bytes, SaturatingMul(*used_kib, 1024));
  }
  // Taken from the sums, so large devices weigh more than small ones.
  swap.used_percent = Percent(swap.used_bytes, swap.total_bytes);
  return swap;
}

std::vector<NetCounter> ParseNetDev(std::string_view text) {
  constexpr int kReceivedBytes = 0;
  constexpr int kSentBytes = 8;
  std::vector<NetCounter> counters;
  while (!text.empty()) {
    const std::string_view line = TakeLine(text);
    // The kernel writes "%6s: " before the counters: the name is right-aligned and the last
    // colon ends it, as counters never hold one.
    const auto colon = line.rfind(':');
    if (colon == std::string_view::npos) continue;  // the two heading lines
    std::string_view name = line.substr(0, colon);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    if (name.empty()) continue;

    std::string_view rest = line.substr(colon + 1);
    std::optional<std::uint64_t> received;
    std::optional<std::uint64_t> sent;
    bool well_formed = true;
    // Every column up to the sent bytes must be a number, even the seven that are not kept;
    // columns after it are not looked at.
    for (int field = 0; field <= kSentBytes && well_formed; ++field) {
      const auto value = ToU64(TakeField(rest));
      well_formed = value.has_value();
      if (field == kReceivedBytes) received = value;
      if (field == kSentBytes) sent = value;
    }
    // Past this point the loop has run through column 8, so both optionals hold a value.
    if (!well_formed) continue;
    counters.push_back(NetCounter{std::string(name), *sent, *received});
  }
  return counters;
}

bool IsProcessEntry(std::string_view name) {
  // An empty name would otherwise pass the loop untested and count as a process.
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace orvo::platform::procfs
