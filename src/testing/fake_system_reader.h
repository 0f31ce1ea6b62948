// A system reader for tests: each answer is a knob, and every question is counted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/system_reader.h"

namespace orvo::testkit {

class FakeSystemReader final : public platform::SystemReader {
 public:
  Result<std::string> Hostname() override {
    ++hostname_calls;
    if (hostname_fails) return Error{"fake hostname failure"};
    return hostname;
  }

  Result<std::span<const platform::NetInterface>> Interfaces() override {
    ++interfaces_calls;
    if (interfaces_fail) return Error{"fake interface listing failure"};
    return std::span<const platform::NetInterface>(interfaces);
  }

  Result<platform::PlatformInfo> HostPlatform() override {
    ++platform_calls;
    if (platform_fails) return Error{"fake platform failure"};
    return platform;
  }

  Result<double> CpuPercent() override {
    ++cpu_percent_calls;
    if (cpu_percent_fails) return Error{"fake cpu time failure"};
    return cpu_percent;
  }

  Result<int> CpuCount() override {
    ++cpu_count_calls;
    if (cpu_count_fails) return Error{"fake cpu count failure"};
    return cpu_count;
  }

  Result<platform::LoadAverage> LoadAverages() override {
    ++load_calls;
    if (load_fails) return Error{"fake load average failure"};
    return load;
  }

  Result<platform::MemoryUse> Memory() override {
    ++memory_calls;
    if (memory_fails) return Error{"fake memory failure"};
    return memory;
  }

  Result<platform::SwapUse> Swap() override {
    ++swap_calls;
    if (swap_fails) return Error{"fake swap failure"};
    return swap;
  }

  Result<platform::DiskUse> DiskUsage(const std::string& path) override {
    disk_paths.push_back(path);
    if (disk_fails) return Error{"fake disk failure"};
    return disk;
  }

  Result<platform::BootTimes> HostTimes() override {
    ++host_times_calls;
    if (host_times_fail) return Error{"fake host times failure"};
    return host_times;
  }

  Result<std::uint64_t> ProcessCount() override {
    ++process_count_calls;
    if (process_count_fails) return Error{"fake process listing failure"};
    return process_count;
  }

  Result<std::vector<platform::NetCounter>> NetCounters() override {
    ++net_counters_calls;
    if (net_counters_fail) return Error{"fake net counter failure"};
    return net_counters;
  }

  std::string hostname = "fake-host";
  bool hostname_fails = false;

  std::vector<platform::NetInterface> interfaces;
  bool interfaces_fail = false;

  platform::PlatformInfo platform{"debian", "12"};
  bool platform_fails = false;

  double cpu_percent = 12.5;
  bool cpu_percent_fails = false;

  int cpu_count = 8;
  bool cpu_count_fails = false;

  platform::LoadAverage load{0.5, 0.75, 1.25};
  bool load_fails = false;

  platform::MemoryUse memory{16'000'000'000, 4'000'000'000, 25};
  bool memory_fails = false;

  platform::SwapUse swap{2'000'000'000, 500'000'000, 25};
  bool swap_fails = false;

  platform::DiskUse disk{500'000'000'000, 100'000'000'000, 375'000'000'000, 21.05};
  bool disk_fails = false;

  platform::BootTimes host_times{86'400, 1'699'913'600};
  bool host_times_fail = false;

  std::uint64_t process_count = 321;
  bool process_count_fails = false;

  // Tests change the counters between samples to make traffic.
  std::vector<platform::NetCounter> net_counters;
  bool net_counters_fail = false;

  int hostname_calls = 0;
  int interfaces_calls = 0;
  int platform_calls = 0;
  int cpu_percent_calls = 0;
  int cpu_count_calls = 0;
  int load_calls = 0;
  int memory_calls = 0;
  int swap_calls = 0;
  std::vector<std::string> disk_paths;  // the path of every disk question, in order
  int host_times_calls = 0;
  int process_count_calls = 0;
  int net_counters_calls = 0;
};

}  // namespace orvo::testkit
