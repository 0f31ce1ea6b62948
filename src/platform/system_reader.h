// The system reader: facts about the host (name, interfaces, OS identity), never syscalls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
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
  // Interfaces in the order the system gives them.
  virtual Result<std::vector<NetInterface>> Interfaces() = 0;
  virtual Result<PlatformInfo> HostPlatform() = 0;
};

// The real reader of this platform.
std::unique_ptr<SystemReader> MakeSystemReader();

}  // namespace orvo::platform
