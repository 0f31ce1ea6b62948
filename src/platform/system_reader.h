// The system reader: facts about the host (identity, interfaces, load, memory, disk, traffic),
// never syscalls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace orvo::platform {

// One address assigned to an interface.
struct InterfaceAddress {
  // 4 bytes for IPv4, 16 for IPv6 (an IPv4-mapped IPv6 address included), in network order.
  std::vector<std::uint8_t> ip;
  // True for an address given together with its network mask (the usual kind).
  bool with_mask = true;
};

struct NetInterface {
  std::string name;
  bool up = false;
  bool loopback = false;
  // The interface's addresses in the order the system lists them; nullopt when they could
  // not be listed.
  std::optional<std::vector<InterfaceAddress>> addresses;
};

// Platform name and version ("debian", "12" on Linux).
struct PlatformInfo {
  std::string family;
  std::string version;
};

// The mean number of runnable tasks over the last 1, 5 and 15 minutes.
struct LoadAverage {
  double load1 = 0;
  double load5 = 0;
  double load15 = 0;
};

// Physical memory. Used memory is what the system could not hand to a new program without
// swapping; used_percent is used_bytes / total_bytes * 100, 0 when total_bytes is 0.
struct MemoryUse {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  double used_percent = 0;
};

// Swap space; used_percent is 0 on a machine without swap.
struct SwapUse {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  double used_percent = 0;
};

// One file system. used_percent is the share of the space ordinary users can fill that is
// filled: used_bytes / (used_bytes + available_bytes) * 100, 0 when that sum is 0.
struct DiskUse {
  std::uint64_t total_bytes = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t available_bytes = 0;  // free space open to unprivileged users
  double used_percent = 0;
};

struct BootTimes {
  std::uint64_t uptime_seconds = 0;  // time since boot, including time spent suspended
  std::uint64_t boot_time = 0;       // seconds since 1970-01-01 UTC
};

// The cumulative byte counters of one network interface since it came up.
struct NetCounter {
  std::string name;  // exactly as the system names the interface
  std::uint64_t bytes_sent = 0;
  std::uint64_t bytes_recv = 0;
};

// The file system whose usage the metrics report ("/" on Linux, the system drive on Windows).
extern const char* const kSystemVolume;

// The OS family reported when the system names none.
extern const char* const kOsFamilyFallback;
// The processor architecture the agent was built for, in Go's names ("amd64", "arm64").
extern const char* const kArch;

// Called from the main loop's thread only; implementations keep no state between calls
// unless a method says otherwise.
class SystemReader {
 public:
  virtual ~SystemReader() = default;

  virtual Result<std::string> Hostname() = 0;
  // Interfaces in the order the system gives them. The list is the reader's own and stays as
  // it is until the next call: every push lists the interfaces, and a reader may rewrite the
  // last list in place instead of building a new one.
  virtual Result<std::span<const NetInterface>> Interfaces() = 0;
  virtual Result<PlatformInfo> HostPlatform() = 0;

  // The whole machine's busy share of processor time, 0 to 100, since the previous call, or
  // since the reader was made for the first call. This is the one method with state: each
  // successful call moves the reader's snapshot of the processor times. Never waits.
  virtual Result<double> CpuPercent() = 0;
  // Logical processors online.
  virtual Result<int> CpuCount() = 0;
  virtual Result<LoadAverage> LoadAverages() = 0;
  virtual Result<MemoryUse> Memory() = 0;
  virtual Result<SwapUse> Swap() = 0;
  // The file system that holds path.
  virtual Result<DiskUse> DiskUsage(const std::string& path) = 0;
  virtual Result<BootTimes> HostTimes() = 0;
  // Processes running now.
  virtual Result<std::uint64_t> ProcessCount() = 0;
  // Every interface's byte counters, in the order the system lists them.
  virtual Result<std::vector<NetCounter>> NetCounters() = 0;
};

// The real reader of this platform.
std::unique_ptr<SystemReader> MakeSystemReader();

}  // namespace orvo::platform
