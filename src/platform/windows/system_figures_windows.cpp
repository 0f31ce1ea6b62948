/*
 * Turns raw Windows counts into the percentages, byte totals, times and texts that
 * WindowsSystemReader returns. The reader makes the system calls and passes plain numbers in;
 * nothing here keeps state, so CpuBusyPercent needs both snapshots from its caller. The numeric
 * conversions share a few unsigned helpers that stop at 0 or at the largest 64-bit value, so odd
 * input gives a bounded figure instead of a wrapped one. Percentages are worked out last, from
 * byte or tick counts that are already clamped.
 */
#include "platform/windows/system_figures_windows.h"

#include <limits>
#include <unordered_map>

namespace orvo::platform {
namespace {

// The builtin stores the wrapped product and returns true on overflow, so the stored value is used
// only when it is exact.
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                : product;
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

// Plain unsigned subtraction would wrap: 3 - 5 would give a number near 2^64, where this gives 0.
std::uint64_t Less(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}

double Percent(std::uint64_t part, std::uint64_t whole) {
  // Without this, 0 / 0 would give NaN, which would spread into the reported figure.
  if (whole == 0) return 0;
  return static_cast<double>(part) / static_cast<double>(whole) * 100;
}

}  // namespace

double CpuBusyPercent(const WindowsCpuTimes& before, const WindowsCpuTimes& after) {
  const std::uint64_t total =
      SaturatingAdd(Less(after.kernel, before.kernel), Less(after.user, before.user));
  const std::uint64_t idle = Less(after.idle, before.idle);
  // Idle is taken off the total because kernel time already contains it. If idle grew by more than
  // the total, the busy part is 0, so the share stays within 0 to 100.
  return Percent(Less(total, idle), total);
}

MemoryUse MemoryFromStatus(std::uint64_t total_physical, std::uint64_t available_physical) {
  MemoryUse memory;
  memory.total_bytes = total_physical;
  memory.used_bytes = Less(total_physical, available_physical);
  memory.used_percent = Percent(memory.used_bytes, memory.total_bytes);
  return memory;
}

SwapUse SwapFromPageFile(const PageFileFigures& figures) {
  SwapUse swap;
  // The subtraction is done in pages before scaling to bytes: 1572864 - 1048576 = 524288 pages,
  // times 4096 is 2 GiB.
  swap.total_bytes =
      SaturatingMul(Less(figures.commit_limit, figures.physical_total), figures.page_size);
  const std::uint64_t used =
      SaturatingMul(Less(figures.commit_total, figures.physical_total), figures.page_size);
  // The commit charge can exceed the limit passed in; the cap keeps the share at 100 or below.
  swap.used_bytes = used < swap.total_bytes ? used : swap.total_bytes;
  swap.used_percent = Percent(swap.used_bytes, swap.total_bytes);
  return swap;
}

DiskUse DiskFromFreeSpace(std::uint64_t total, std::uint64_t total_free,
                          std::uint64_t free_to_caller) {
  DiskUse disk;
  disk.total_bytes = total;
  disk.used_bytes = Less(total, total_free);
  disk.available_bytes = free_to_caller;
  // The share is of what the caller could ever fill, not of the volume, so under a quota used and
  // available need not add up to total_bytes.
  disk.used_percent =
      Percent(disk.used_bytes, SaturatingAdd(disk.used_bytes, disk.available_bytes));
  return disk;
}

BootTimes BootTimesFromTicks(std::chrono::system_clock::duration since_epoch,
                             std::uint64_t ticks_ms) {
  using std::chrono::floor;
  using std::chrono::seconds;
  BootTimes times;
  times.uptime_seconds = ticks_ms / 1000;
  // Milliseconds since boot fit a signed count for 292 million years.
  const auto since_boot = std::chrono::milliseconds(static_cast<std::int64_t>(ticks_ms));
  // floor rounds towards the earlier second even for negative values, where a duration_cast would
  // round towards zero. A boot moment at or before 1970 leaves boot_time at its default, since the
  // cast to unsigned would wrap.
  const auto boot = floor<seconds>(since_epoch - since_boot).count();
  if (boot > 0) times.boot_time = static_cast<std::uint64_t>(boot);
  return times;
}

std::string OsFamilyFromProductName(std::string_view product_name, std::uint32_t build) {
  if (product_name.empty()) return std::string();
  std::string family(product_name);
  constexpr std::string_view kTen = "Windows 10";
  constexpr std::uint32_t kFirstWindows11Build = 22000;
  if (build >= kFirstWindows11Build) {
    // The search finds the name anywhere, so a leading "Microsoft " does not hide it. Names
    // without "Windows 10", such as server editions, pass through whatever the build.
    if (const auto at = family.find(kTen); at != std::string::npos) {
      family.replace(at, kTen.size(), "Windows 11");
    }
  }
  constexpr std::string_view kMaker = "Microsoft";
  // compare shortens its range to the text's length, so names shorter than kMaker are simply
  // unequal.
  if (family.compare(0, kMaker.size(), kMaker) != 0) family.insert(0, "Microsoft ");
  return family;
}

std::string OsVersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t build) {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build);
}

std::vector<NetCounter> CountersOfAdapters(const std::vector<AdapterName>& adapters,
                                           const std::vector<IfTableRow>& rows) {
  std::unordered_map<std::uint64_t, const IfTableRow*> row_of;
  row_of.reserve(rows.size());
  // The map holds pointers into rows, which stay valid because rows is not changed during the
  // call. emplace keeps the first row when a LUID repeats.
  for (const IfTableRow& row : rows) row_of.emplace(row.luid, &row);
  std::vector<NetCounter> counters;
  counters.reserve(adapters.size());
  for (const AdapterName& adapter : adapters) {
    const auto row = row_of.find(adapter.luid);
    if (row == row_of.end()) continue;
    counters.push_back(NetCounter{adapter.name, row->second->out_octets, row->second->in_octets});
  }
  return counters;
}

}  // namespace orvo::platform
