// Arithmetic that turns Windows' raw figures into the system reader's figures: processor times,
// memory, page file, disk space, tick counts, the OS identity texts and the byte counters of the
// interfaces. Pure functions, so they can be checked on canned values.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system_reader.h"

namespace orvo::platform {

// GetSystemTimes' three figures, in 100-ns units since boot; kernel time includes idle time.
struct WindowsCpuTimes {
  std::uint64_t idle = 0;
  std::uint64_t kernel = 0;
  std::uint64_t user = 0;
};

// The busy share between two snapshots, 0 to 100; 0 when no time passed. A figure that went
// backwards counts as no change.
double CpuBusyPercent(const WindowsCpuTimes& before, const WindowsCpuTimes& after);

// From GlobalMemoryStatusEx: used is what is not available.
MemoryUse MemoryFromStatus(std::uint64_t total_physical, std::uint64_t available_physical);

// GetPerformanceInfo's counts, in pages.
struct PageFileFigures {
  std::uint64_t commit_total = 0;
  std::uint64_t commit_limit = 0;
  std::uint64_t physical_total = 0;
  std::uint64_t page_size = 0;
};

// Windows has no swap of its own: the page file stands in. As Go's gopsutil counts it, the
// page file's size is the commit limit less physical memory; the part of it in use is the
// commit charge less physical memory (what cannot be held in memory must sit in the page
// file), never below 0 nor above the size.
SwapUse SwapFromPageFile(const PageFileFigures& figures);

// From GetDiskFreeSpaceExW: the volume's size, its free bytes, and the free bytes open to the
// caller (less than the free bytes under a quota).
DiskUse DiskFromFreeSpace(std::uint64_t total, std::uint64_t total_free,
                          std::uint64_t free_to_caller);

// Uptime and boot time from the wall clock and GetTickCount64 (milliseconds since boot, time
// asleep included), read at the same moment.
BootTimes BootTimesFromTicks(std::chrono::system_clock::duration since_epoch,
                             std::uint64_t ticks_ms);

// The OS family the agent reports: "Microsoft " followed by the registry's ProductName
// (HKLM\SOFTWARE\Microsoft\Windows NT\CurrentVersion), unless the name already begins with
// "Microsoft" ("Windows 10 Pro" -> "Microsoft Windows 10 Pro"). Windows 11 still writes
// "Windows 10" there, so from build 22000 on "Windows 10" reads "Windows 11", as Go's gopsutil
// corrects it. An empty name stays empty (the collector then reports its fallback).
std::string OsFamilyFromProductName(std::string_view product_name, std::uint32_t build);

// "MAJOR.MINOR.BUILD", from RtlGetVersion ("10.0.19045").
std::string OsVersionText(std::uint32_t major, std::uint32_t minor, std::uint32_t build);

// One adapter as GetAdaptersAddresses lists it, and one row of GetIfTable2; both name the
// interface by its LUID.
struct AdapterName {
  std::uint64_t luid = 0;
  std::string name;  // the friendly name
};
struct IfTableRow {
  std::uint64_t luid = 0;
  std::uint64_t out_octets = 0;
  std::uint64_t in_octets = 0;
};

// Every adapter's byte counters under its friendly name, in the adapters' order. GetIfTable2
// also lists filter and pseudo interfaces that are no adapters: those are left out, and so is
// an adapter the table has no row for.
std::vector<NetCounter> CountersOfAdapters(const std::vector<AdapterName>& adapters,
                                           const std::vector<IfTableRow>& rows);

}  // namespace orvo::platform
