// The real reader against this machine, so the fake and the platform cannot drift apart. Wine
// answers the host name, the interfaces, the version and the processor times honestly; its
// memory, page-file and disk figures are not a real machine's (system_figures_windows_test
// checks that arithmetic on canned figures), so here those are only asked to succeed.
#include <winsock2.h>
//
#include <windows.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <string>

#include "platform/system_reader.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

// tolower is undefined for negative values other than EOF, so a char above 127 must go through
// unsigned char first.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Winsock's own host name, a second source for the same fact.
std::string WinsockHostname() {
  WSADATA data;
  // gethostname works only between a successful WSAStartup and its WSACleanup. A failed start must
  // not be paired with a cleanup, hence the early return.
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return std::string();
  char name[256] = {};
  // The buffer starts zeroed and its last byte is kept out of the size passed, so the name is
  // terminated even at full length.
  const int rc = gethostname(name, sizeof name - 1);
  WSACleanup();
  return rc == 0 ? std::string(name) : std::string();
}

// The two names are compared in lower case because host names do not depend on case and the two
// sources may spell them differently.
TEST(SystemReaderContract, HostnameIsTheMachinesDnsNameWithoutItsDomain) {
  const auto reader = MakeSystemReader();
  const auto hostname = reader->Hostname();
  ASSERT_TRUE(hostname.ok()) << hostname.error().message;
  EXPECT_FALSE(hostname->empty());
  EXPECT_EQ(hostname->find('.'), std::string::npos) << *hostname;
  const std::string winsock = WinsockHostname();
  // WinsockHostname returns an empty text on failure, so this separates a broken second source
  // from a wrong host name.
  ASSERT_FALSE(winsock.empty());
  // Winsock may add the domain; the first label is the same name.
  EXPECT_EQ(Lower(*hostname), Lower(winsock.substr(0, winsock.find('.'))));
}

TEST(SystemReaderContract, ListsInterfacesUnderTheirNamesWithTheirAddresses) {
  const auto reader = MakeSystemReader();
  const auto interfaces = reader->Interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message;
  ASSERT_FALSE(interfaces->empty());

  std::set<std::string> names;
  for (const auto& iface : *interfaces) {
    EXPECT_FALSE(iface.name.empty());
    // insert reports false for a name already in the set. Names must be unique because the byte
    // counters are matched to interfaces by name alone.
    EXPECT_TRUE(names.insert(iface.name).second) << iface.name << " is listed twice";
    // The optional is dereferenced in the next loop, so a missing list must end the test here.
    ASSERT_TRUE(iface.addresses.has_value()) << iface.name;
    for (const auto& address : *iface.addresses) {
      // An address is raw bytes, 4 for IPv4 and 16 for IPv6; the reader drops other families.
      EXPECT_TRUE(address.ip.size() == 4 || address.ip.size() == 16) << iface.name;
      // 127.0.0.1 is only ever held by the loopback interface.
      if (address.ip == std::vector<std::uint8_t>{127, 0, 0, 1}) {
        EXPECT_TRUE(iface.loopback) << iface.name;
        // The mask flag is set for unicast addresses and left off for anycast ones, and this
        // address is a unicast one.
        EXPECT_TRUE(address.with_mask) << iface.name;
      }
    }
  }
}

// Counts runs of digits separated by single dots. In "10.0.19045" the count goes up at the first
// digit of each run and ends at 3. A leading dot or two dots in a row meet the '.' outside a
// number and fail at once.
bool IsThreeNumbers(const std::string& version) {
  int numbers = 0;
  bool in_number = false;
  for (const char c : version) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (!in_number) ++numbers;
      in_number = true;
    } else if (c == '.' && in_number) {
      in_number = false;
    } else {
      return false;
    }
  }
  // in_number must still be true, otherwise a trailing dot as in "10.0.19045." would pass.
  return in_number && numbers == 3;
}

TEST(SystemReaderContract, PlatformIsTheProductAndItsVersionAndBuild) {
  EXPECT_STREQ(kOsFamilyFallback, "windows");
  EXPECT_STREQ(kArch, "amd64");
  const auto reader = MakeSystemReader();
  const auto platform = reader->HostPlatform();
  ASSERT_TRUE(platform.ok()) << platform.error().message;
  // rfind with start position 0 can match only at the very beginning, which makes this a prefix
  // check.
  EXPECT_EQ(platform->family.rfind("Microsoft ", 0), 0u) << platform->family;
  EXPECT_NE(platform->family.find("Windows"), std::string::npos) << platform->family;
  EXPECT_TRUE(IsThreeNumbers(platform->version)) << platform->version;

  // The build number of the version is the one the registry records; GetVersionExW would not
  // do, since it answers with the version the program's manifest claims to know.
  wchar_t build[32] = {};
  // RegGetValueW takes the buffer's size in bytes, not characters, and writes back the size of the
  // value.
  DWORD bytes = sizeof build;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                         L"CurrentBuildNumber", RRF_RT_REG_SZ, nullptr, build, &bytes),
            ERROR_SUCCESS);
  // The leading dot makes the whole last part match: without it a build of 19045 would also accept
  // a version ending in ".119045".
  const std::string suffix = "." + Narrow(build);
  // Guards the subtraction below, which is unsigned and would wrap if the version were shorter
  // than the suffix.
  ASSERT_GT(platform->version.size(), suffix.size());
  EXPECT_EQ(platform->version.substr(platform->version.size() - suffix.size()), suffix);
}

TEST(SystemReaderContract, CpuFiguresAreInRangeAndLoadAveragesAreNone) {
  const auto reader = MakeSystemReader();
  // The first round measures from the reader's construction, the second from the first call. The
  // two calls are so close that the clocks may not have moved, and the answer must then be 0
  // rather than NaN.
  for (int round = 0; round < 2; ++round) {
    const auto percent = reader->CpuPercent();
    ASSERT_TRUE(percent.ok()) << percent.error().message;
    EXPECT_TRUE(std::isfinite(*percent));
    EXPECT_GE(*percent, 0.0);
    EXPECT_LE(*percent, 100.0);
  }
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  const auto count = reader->CpuCount();
  ASSERT_TRUE(count.ok()) << count.error().message;
  // dwNumberOfProcessors counts only this thread's processor group; the reader counts them all.
  EXPECT_GE(*count, static_cast<int>(info.dwNumberOfProcessors));
  EXPECT_LE(*count, static_cast<int>(info.dwNumberOfProcessors) * 64);

  const auto load = reader->LoadAverages();
  // A failure is the expected answer here, and its exact text is part of what is checked.
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error().message, "load averages: windows keeps none");
}

TEST(SystemReaderContract, DiskOfAMissingPathFailsWithTheSystemsText) {
  EXPECT_STREQ(kSystemVolume, "C:");
  const auto reader = MakeSystemReader();
  const auto missing = reader->DiskUsage("Q:\\no\\such\\orvo\\path");
  ASSERT_FALSE(missing.ok());
  // The same call is made directly on the same path to learn which code this system gives, since
  // it may be any of the three accepted below.
  ULARGE_INTEGER unused{};
  ASSERT_FALSE(GetDiskFreeSpaceExW(L"Q:\\no\\such\\orvo\\path", &unused, &unused, &unused));
  // Kept in a variable at once, because later system calls may replace the thread's last error and
  // both checks below need it.
  const DWORD code = GetLastError();
  EXPECT_TRUE(code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND ||
              code == ERROR_INVALID_DRIVE)
      << code;
  // Pins the whole message: the call's name, the path as the caller wrote it, then the system's
  // text for the code.
  EXPECT_EQ(missing.error().message,
            "GetDiskFreeSpaceEx Q:\\no\\such\\orvo\\path: " + WindowsErrorText(code));
}

TEST(SystemReaderContract, UptimeAndBootTimeAgree) {
  const auto reader = MakeSystemReader();
  const auto times = reader->HostTimes();
  ASSERT_TRUE(times.ok()) << times.error().message;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // Boot time and uptime are each rounded down, so their sum can fall a second short: at
  // 1700000000.5 with 1999 ticks it is 1699999998 + 1. The clock is also read again after the
  // reader's own reading, so two seconds are allowed.
  EXPECT_NEAR(static_cast<double>(times->boot_time + times->uptime_seconds),
              static_cast<double>(now), 2.0);
  // The sum above would still agree if both figures were off by opposite amounts; this checks the
  // uptime by itself.
  EXPECT_NEAR(static_cast<double>(times->uptime_seconds),
              static_cast<double>(GetTickCount64() / 1000), 2.0);
}

TEST(SystemReaderContract, CountsThisProcessAmongTheRunningOnes) {
  const auto reader = MakeSystemReader();
  const auto count = reader->ProcessCount();
  ASSERT_TRUE(count.ok()) << count.error().message;
  // The running test is itself a process, so a count of 0 can only be wrong.
  EXPECT_GE(*count, 1u);
  EXPECT_LT(*count, 1'000'000u);
}

TEST(SystemReaderContract, NetCountersGoUnderInterfaceNamesOnceAndNeverGoBack) {
  const auto reader = MakeSystemReader();
  const auto interfaces = reader->Interfaces();
  ASSERT_TRUE(interfaces.ok()) << interfaces.error().message;
  std::set<std::string> interface_names;
  // The interfaces come from one adapter listing and the counters from another; both take the
  // friendly name, which is what lets them be matched.
  for (const auto& iface : *interfaces) interface_names.insert(iface.name);

  const auto first = reader->NetCounters();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_FALSE(first->empty());
  std::map<std::string, NetCounter> by_name;
  for (const auto& counter : *first) {
    EXPECT_EQ(interface_names.count(counter.name), 1u) << counter.name << " is no interface";
    // emplace leaves the first entry in place and reports false when two counters carry the same
    // name.
    EXPECT_TRUE(by_name.emplace(counter.name, counter).second) << counter.name << " twice";
  }

  const auto second = reader->NetCounters();
  ASSERT_TRUE(second.ok()) << second.error().message;
  for (const auto& counter : *second) {
    const auto earlier = by_name.find(counter.name);
    // An interface that appeared between the two readings has nothing to be compared with.
    if (earlier == by_name.end()) continue;
    // Equality is allowed because an idle interface sends and receives nothing between the
    // readings.
    EXPECT_GE(counter.bytes_sent, earlier->second.bytes_sent) << counter.name;
    EXPECT_GE(counter.bytes_recv, earlier->second.bytes_recv) << counter.name;
  }
}

// Memory, page file and disk are only asked to answer: under Wine their figures are not a
// real machine's.
TEST(SystemReaderContract, EveryFigureWorksTwiceInARow) {
  // One reader serves both rounds, so the second starts from what the first left behind: the last
  // processor snapshot and the stored interface list.
  const auto reader = MakeSystemReader();
  for (int round = 0; round < 2; ++round) {
    // Adds the round number to any failure, which tells a first-call problem from one caused by
    // kept state.
    SCOPED_TRACE(round);
    // These are EXPECT checks so that one failing figure does not hide the result of the others.
    EXPECT_TRUE(reader->CpuPercent().ok());
    EXPECT_TRUE(reader->CpuCount().ok());
    EXPECT_TRUE(reader->Memory().ok());
    EXPECT_TRUE(reader->Swap().ok());
    const auto disk = reader->DiskUsage(kSystemVolume);
    EXPECT_TRUE(disk.ok()) << disk.error().message;
    EXPECT_TRUE(reader->NetCounters().ok());
    EXPECT_TRUE(reader->HostTimes().ok());
    EXPECT_TRUE(reader->ProcessCount().ok());
    EXPECT_TRUE(reader->Hostname().ok());
    EXPECT_TRUE(reader->Interfaces().ok());
    EXPECT_TRUE(reader->HostPlatform().ok());
  }
}

}  // namespace
}  // namespace orvo::platform
