// A system reader for tests: each answer is a knob, and every question is counted.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/system_reader.h"

namespace orvo::testing {

class FakeSystemReader final : public platform::SystemReader {
 public:
  Result<std::string> Hostname() override {
    ++hostname_calls;
    if (hostname_fails) return Error{"fake hostname failure"};
    return hostname;
  }

  Result<std::vector<platform::NetInterface>> Interfaces() override {
    ++interfaces_calls;
    if (interfaces_fail) return Error{"fake interface listing failure"};
    return interfaces;
  }

  Result<platform::PlatformInfo> HostPlatform() override {
    ++platform_calls;
    if (platform_fails) return Error{"fake platform failure"};
    return platform;
  }

  std::string hostname = "fake-host";
  bool hostname_fails = false;

  std::vector<platform::NetInterface> interfaces;
  bool interfaces_fail = false;

  platform::PlatformInfo platform{"debian", "12"};
  bool platform_fails = false;

  int hostname_calls = 0;
  int interfaces_calls = 0;
  int platform_calls = 0;
};

}  // namespace orvo::testing
