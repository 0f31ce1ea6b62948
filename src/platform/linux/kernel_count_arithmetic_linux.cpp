/*
 * Counter differences are clamped at 0, and sums and products at the 64-bit maximum, so odd kernel
 * counts cannot wrap into huge or tiny figures. CpuBusyPercent and DiskUseFromBlocks both end in
 * Percent, whose zero check covers an interval without ticks and an empty file system. The
 * functions share no state.
 */
#include "platform/linux/kernel_count_arithmetic_linux.h"

#include <limits>

namespace orvo::platform {

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum;
  // On overflow the builtin returns true and leaves the wrapped sum, which is dropped for the
  // maximum.
  return __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<std::uint64_t>::max() : sum;
}

std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product;
  return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max()
                                                : product;
}

double Percent(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 0;
  return static_cast<double>(part) / static_cast<double>(whole) * 100;
}

double CpuBusyPercent(const CpuTimes& before, const CpuTimes& after) {
  const std::uint64_t total = after.total > before.total ? after.total - before.total : 0;
  const std::uint64_t idle = after.idle > before.idle ? after.idle - before.idle : 0;
  // Idle can grow more than total; without this clamp the difference would wrap and the share
  // exceed 100.
  const std::uint64_t busy = total > idle ? total - idle : 0;
  return Percent(busy, total);
}

DiskUse DiskUseFromBlocks(std::uint64_t blocks, std::uint64_t free_blocks,
                          std::uint64_t available_blocks, std::uint64_t block_size) {
  DiskUse disk;
  disk.total_bytes = SaturatingMul(blocks, block_size);
  disk.used_bytes = SaturatingMul(blocks > free_blocks ? blocks - free_blocks : 0, block_size);
  disk.available_bytes = SaturatingMul(available_blocks, block_size);
  // As df counts it: the blocks only root may fill are left out of the whole.
  disk.used_percent =
      Percent(disk.used_bytes, SaturatingAdd(disk.used_bytes, disk.available_bytes));
  return disk;
}

BootTimes BootTimesFromClocks(std::chrono::nanoseconds since_epoch,
                              std::chrono::nanoseconds since_boot) {
  using std::chrono::floor;
  using std::chrono::seconds;
  BootTimes times;
  if (since_boot.count() > 0) {
    times.uptime_seconds = static_cast<std::uint64_t>(floor<seconds>(since_boot).count());
  }
  // Subtract first, then floor: 1700000000.3 - 1000.7 gives second 1699998999, while flooring both
  // clocks first would give 1699999000.
  const auto boot = floor<seconds>(since_epoch - since_boot).count();
  // A negative count would wrap in the cast, so boot_time keeps its default.
  if (boot > 0) times.boot_time = static_cast<std::uint64_t>(boot);
  return times;
}

}  // namespace orvo::platform
