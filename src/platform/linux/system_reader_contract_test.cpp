// The real reader against this machine, so the fake and the platform cannot drift apart.
#include <limits.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/linux/os_release.h"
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

}  // namespace
}  // namespace orvo::platform
