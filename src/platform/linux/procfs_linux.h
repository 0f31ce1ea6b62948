// Pure readers of /proc texts: each turns the text of one file into figures without touching
// the disk, so the reader around them stays a thin read-then-parse.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/linux/kernel_count_arithmetic_linux.h"
#include "platform/system_reader.h"

namespace orvo::platform::procfs {

// The "cpu" line of /proc/stat. Kernels before 2.6.11 write fewer than eight fields; the
// missing ones count as 0.
Result<CpuTimes> ParseStat(std::string_view text);

// The first three fields of /proc/loadavg.
Result<LoadAverage> ParseLoadAvg(std::string_view text);

// MemTotal and MemAvailable of /proc/meminfo; used = MemTotal - MemAvailable.
Result<MemoryUse> ParseMeminfo(std::string_view text);

// The devices of /proc/swaps summed; a header alone means no swap (0 percent).
Result<SwapUse> ParseSwaps(std::string_view text);

// Received and sent bytes per interface of /proc/net/dev, in the file's order. A line that
// does not hold a name and at least the nine leading counters is passed over.
std::vector<NetCounter> ParseNetDev(std::string_view text);

// True for the entries of /proc that are processes: names made of decimal digits only.
bool IsProcessEntry(std::string_view name);

}  // namespace orvo::platform::procfs
