// The real reader against this machine, so the fake and the platform cannot drift apart.
#include <limits.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/linux/os_release_linux.h"
#include "platform/system_reader.h"

namespace orvo::platform {
namespace {

TEST(SystemReaderContract, HostnameIsTheKernelsHostName) {
  char expected[HOST_NAME_MAX + 1] = {};
  ASSERT_EQ(gethostname(expected, sizeof expected - 1), 0);

  const auto reader = MakeSystemReader();
  const auto hostname = reader->Hostname();
  ASSERT_TRUE(hostname.ok()) << hostname.error().message;
  EXPECT_FALSE(hostname->empty());
  EXPECT_EQ(*hostname, expected);
}

TEST(SystemReaderContract, ListsTheLoopbackInterfaceWithItsFlagAndAddress) {
  const auto reader = MakeSystemReader();
  const auto interfaces = reader->Interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message;

  std::set<std::string> names;
  const NetInterface* loopback = nullptr;
  for (const auto& iface : *interfaces) {
    EXPECT_FALSE(iface.name.empty());
    EXPECT_EQ(iface.name.find(':'), std::string::npos) << "address labels fold into " << iface.name;
    EXPECT_TRUE(names.insert(iface.name).second) << iface.name << " is listed twice";
    ASSERT_TRUE(iface.addresses.has_value()) << iface.name;
    for (const auto& address : *iface.addresses) {
      EXPECT_TRUE(address.ip.size() == 4 || address.ip.size() == 16) << iface.name;
    }
    if (iface.loopback) loopback = &iface;
  }
  ASSERT_NE(loopback, nullptr) << "no interface carries the loopback flag";
  EXPECT_TRUE(loopback->up);

  const InterfaceAddress localhost{{127, 0, 0, 1}, true};
  bool found = false;
  for (const auto& address : *loopback->addresses) {
    found = found || (address.ip == localhost.ip && address.with_mask);
  }
  EXPECT_TRUE(found) << loopback->name << " lacks 127.0.0.1 with a mask";
}

TEST(SystemReaderContract, PlatformFamilyAndVersionComeFromOsRelease) {
  const auto text = ReadFile("/etc/os-release");
  if (!text.ok()) GTEST_SKIP() << "this machine has no /etc/os-release: " << text.error().message;
  const OsRelease expected = ParseOsRelease(*text);

  const auto reader = MakeSystemReader();
  const auto platform = reader->HostPlatform();
  ASSERT_TRUE(platform.ok()) << platform.error().message;
  EXPECT_FALSE(platform->family.empty());
  EXPECT_EQ(platform->family, expected.id);
  EXPECT_EQ(platform->version, expected.version_id);
}

TEST(SystemReaderContract, ArchitectureMatchesTheRunningMachine) {
  EXPECT_STREQ(kOsFamilyFallback, "linux");
  utsname machine{};
  ASSERT_EQ(uname(&machine), 0);
  const std::string kernel_arch = machine.machine;
  if (sizeof(void*) == 8 && kernel_arch == "x86_64") {
    EXPECT_STREQ(kArch, "amd64");
  } else if (sizeof(void*) == 8 && kernel_arch == "aarch64") {
    EXPECT_STREQ(kArch, "arm64");
  } else {
    GTEST_SKIP() << "no expectation for machine " << kernel_arch;
  }
}

// --- metrics: checked against sources the reader does not use ----------------------------

// The value of a "key value" line of /proc/stat.
std::uint64_t ProcStatValue(const std::string& key) {
  const auto text = ReadFile("/proc/stat");
  if (!text.ok()) return 0;
  std::istringstream lines(*text);
  std::string name;
  std::uint64_t value = 0;
  while (lines >> name) {
    if (name == key && lines >> value) return value;
    lines.ignore(1 << 20, '\n');
  }
  return 0;
}

int ProcStatProcessorLines() {
  const auto text = ReadFile("/proc/stat");
  if (!text.ok()) return 0;
  std::istringstream lines(*text);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    count += line.size() > 3 && line.compare(0, 3, "cpu") == 0 && line[3] >= '0' && line[3] <= '9';
  }
  return count;
}

TEST(SystemReaderContract, CpuFiguresAreInRangeAndRepeatable) {
  const auto reader = MakeSystemReader();
  for (int round = 0; round < 2; ++round) {
    const auto percent = reader->CpuPercent();
    ASSERT_TRUE(percent.ok()) << percent.error().message;
    EXPECT_TRUE(std::isfinite(*percent));
    EXPECT_GE(*percent, 0.0);
    EXPECT_LE(*percent, 100.0);
  }
  const auto count = reader->CpuCount();
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_EQ(*count, ProcStatProcessorLines());

  const auto load = reader->LoadAverages();
  ASSERT_TRUE(load.ok()) << load.error().message;
  for (const double value : {load->load1, load->load5, load->load15}) {
    EXPECT_TRUE(std::isfinite(value));
    EXPECT_GE(value, 0.0);
  }
}

TEST(SystemReaderContract, MemoryAndSwapAgreeWithSysinfo) {
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  const auto reader = MakeSystemReader();

  const auto memory = reader->Memory();
  ASSERT_TRUE(memory.ok()) << memory.error().message;
  EXPECT_EQ(memory->total_bytes, std::uint64_t{info.totalram} * info.mem_unit);
  EXPECT_GT(memory->used_bytes, 0u);
  EXPECT_LE(memory->used_bytes, memory->total_bytes);
  EXPECT_GT(memory->used_percent, 0.0);
  EXPECT_LE(memory->used_percent, 100.0);

  const auto swap = reader->Swap();
  ASSERT_TRUE(swap.ok()) << swap.error().message;
  EXPECT_EQ(swap->total_bytes, std::uint64_t{info.totalswap} * info.mem_unit);
  EXPECT_LE(swap->used_bytes, swap->total_bytes);
  EXPECT_GE(swap->used_percent, 0.0);
  EXPECT_LE(swap->used_percent, 100.0);
  if (swap->total_bytes == 0) {
    EXPECT_EQ(swap->used_percent, 0.0);
  }
}

TEST(SystemReaderContract, DiskUsageOfTheSystemVolume) {
  EXPECT_STREQ(kSystemVolume, "/");
  const auto reader = MakeSystemReader();
  const auto disk = reader->DiskUsage(kSystemVolume);
  ASSERT_TRUE(disk.ok()) << disk.error().message;
  EXPECT_GT(disk->total_bytes, 0u);
  EXPECT_GT(disk->used_bytes, 0u);
  EXPECT_LE(disk->used_bytes + disk->available_bytes, disk->total_bytes);
  EXPECT_GT(disk->used_percent, 0.0);
  EXPECT_LE(disk->used_percent, 100.0);

  const auto missing = reader->DiskUsage("/no/such/orvo/path");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "statvfs /no/such/orvo/path: no such file or directory");
}

TEST(SystemReaderContract, UptimeAndBootTimeAgreeWithTheKernelsOwnFigures) {
  const auto reader = MakeSystemReader();
  const auto times = reader->HostTimes();
  ASSERT_TRUE(times.ok()) << times.error().message;

  const auto uptime_text = ReadFile("/proc/uptime");
  ASSERT_TRUE(uptime_text.ok()) << uptime_text.error().message;
  const double kernel_uptime = std::strtod(uptime_text->c_str(), nullptr);
  EXPECT_NEAR(static_cast<double>(times->uptime_seconds), kernel_uptime, 2.0);

  const std::uint64_t btime = ProcStatValue("btime");
  ASSERT_GT(btime, 0u);
  EXPECT_NEAR(static_cast<double>(times->boot_time), static_cast<double>(btime), 1.0);
}

TEST(SystemReaderContract, CountsRunningProcesses) {
  const auto reader = MakeSystemReader();
  const auto count = reader->ProcessCount();
  ASSERT_TRUE(count.ok()) << count.error().message;
  EXPECT_GE(*count, 1u);          // this test program at least
  EXPECT_LT(*count, 4'194'304u);  // the kernel's largest pid_max
}

TEST(SystemReaderContract, NetCountersListTheLoopbackInterfaceOnceAndNeverGoBack) {
  const auto reader = MakeSystemReader();
  const auto first = reader->NetCounters();
  ASSERT_TRUE(first.ok()) << first.error().message;
  std::map<std::string, NetCounter> by_name;
  for (const auto& counter : *first) {
    EXPECT_FALSE(counter.name.empty());
    EXPECT_TRUE(by_name.emplace(counter.name, counter).second) << counter.name << " twice";
  }
  ASSERT_EQ(by_name.count("lo"), 1u);

  const auto second = reader->NetCounters();
  ASSERT_TRUE(second.ok()) << second.error().message;
  for (const auto& counter : *second) {
    const auto earlier = by_name.find(counter.name);
    if (earlier == by_name.end()) continue;
    EXPECT_GE(counter.bytes_sent, earlier->second.bytes_sent) << counter.name;
    EXPECT_GE(counter.bytes_recv, earlier->second.bytes_recv) << counter.name;
  }
}

// The reader keeps one buffer for every file it reads: interleaved questions must not see
// each other's text.
TEST(SystemReaderContract, EveryFigureWorksTwiceInARowInterleaved) {
  const auto reader = MakeSystemReader();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_TRUE(reader->CpuPercent().ok());
    EXPECT_TRUE(reader->CpuCount().ok());
    EXPECT_TRUE(reader->LoadAverages().ok());
    EXPECT_TRUE(reader->Memory().ok());
    EXPECT_TRUE(reader->Swap().ok());
    EXPECT_TRUE(reader->DiskUsage(kSystemVolume).ok());
    const auto counters = reader->NetCounters();
    ASSERT_TRUE(counters.ok());
    EXPECT_FALSE(counters->empty());
    EXPECT_TRUE(reader->HostTimes().ok());
    EXPECT_TRUE(reader->ProcessCount().ok());
    EXPECT_TRUE(reader->Hostname().ok());
    EXPECT_TRUE(reader->Interfaces().ok());
  }
}

}  // namespace
}  // namespace orvo::platform
