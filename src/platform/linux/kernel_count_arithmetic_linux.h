// Arithmetic that turns the kernel's raw counts into the system reader's figures: saturating
// sums, percentages that are never NaN, CPU busy share, disk space, boot times.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/system_reader.h"

namespace orvo::platform {

// The machine-wide processor times of /proc/stat, in clock ticks since boot.
struct CpuTimes {
  std::uint64_t idle = 0;   // idle and waiting for I/O
  std::uint64_t total = 0;  // every state; guest time is already inside user and nice
};

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b);
std::uint64_t SaturatingMul(std::uint64_t a, std::uint64_t b);

// part / whole * 100, and 0 when whole is 0.
double Percent(std::uint64_t part, std::uint64_t whole);

// The busy share between two snapshots, 0 to 100; 0 when no tick passed. A counter that went
// backwards (the kernel's idle and iowait figures can) counts as no change.
double CpuBusyPercent(const CpuTimes& before, const CpuTimes& after);

// Space of a file system from its block counts (statvfs: f_blocks, f_bfree, f_bavail, f_frsize).
DiskUse DiskUseFromBlocks(std::uint64_t blocks, std::uint64_t free_blocks,
                          std::uint64_t available_blocks, std::uint64_t block_size);

// Uptime and boot time from the real-time clock and the clock that counts from boot (suspend
// included), both read at the same moment: the kernel derives its own boot time this way.
BootTimes BootTimesFromClocks(std::chrono::nanoseconds since_epoch,
                              std::chrono::nanoseconds since_boot);

}  // namespace orvo::platform
