#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/os_error.h"
#include "platform/files.h"
#include "platform/linux/os_release.h"
#include "platform/system_reader.h"

namespace orvo::platform {

const char* const kOsFamilyFallback = "linux";

// Go's names for the processor architectures.
#if defined(__x86_64__)
const char* const kArch = "amd64";
#elif defined(__aarch64__)
const char* const kArch = "arm64";
#elif defined(__i386__)
const char* const kArch = "386";
#elif defined(__arm__)
const char* const kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
const char* const kArch = "riscv64";
#elif defined(__loongarch64)
const char* const kArch = "loong64";
#elif defined(__s390x__)
const char* const kArch = "s390x";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char* const kArch = "ppc64le";
#elif defined(__powerpc64__)
const char* const kArch = "ppc64";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char* const kArch = "mips64le";
#elif defined(__mips64)
const char* const kArch = "mips64";
#elif defined(__mips__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char* const kArch = "mipsle";
#elif defined(__mips__)
const char* const kArch = "mips";
#else
#error "unknown target architecture: give kArch its Go name"
#endif

namespace {

// As os-release(5) asks: /etc/os-release wins, /usr/lib/os-release is the fallback.
constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

// An address label such as "eth0:1" names an address of eth0, not an interface of its own
// (interface names cannot hold ':').
std::string_view InterfaceOf(const char* name) {
  std::string_view label(name);
  return label.substr(0, label.find(':'));
}

std::optional<InterfaceAddress> AddressOf(const ifaddrs& entry) {
  if (entry.ifa_addr == nullptr) return std::nullopt;
  InterfaceAddress address;
  address.with_mask = entry.ifa_netmask != nullptr;
  switch (entry.ifa_addr->sa_family) {
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
      address.ip.assign(bytes, bytes + 4);
      return address;
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
      address.ip.assign(bytes, bytes + 16);
      return address;
    }
    default:
      return std::nullopt;  // link-layer entries (AF_PACKET) carry no IP address
  }
}

class LinuxSystemReader final : public SystemReader {
 public:
  Result<std::string> Hostname() override {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
      return Error{"gethostname: " + ErrnoText(errno)};
    }
    return std::string(name);
  }

  Result<std::vector<NetInterface>> Interfaces() override {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return Error{"getifaddrs: " + ErrnoText(errno)};
    const IfaddrsList list(raw);

    std::vector<NetInterface> interfaces;
    std::unordered_map<std::string_view, std::size_t> index_of;
    for (const ifaddrs* entry = list.get(); entry != nullptr; entry = entry->ifa_next) {
      if (entry->ifa_name == nullptr) continue;
      const std::string_view name = InterfaceOf(entry->ifa_name);
      auto [slot, inserted] = index_of.try_emplace(name, interfaces.size());
      if (inserted) {
        NetInterface& added = interfaces.emplace_back();
        added.name = std::string(name);
        added.up = (entry->ifa_flags & IFF_UP) != 0;
        added.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
        // getifaddrs hands out every address at once, so no interface's list can fail.
        added.addresses.emplace();
      }
      if (auto address = AddressOf(*entry)) {
        interfaces[slot->second].addresses->push_back(std::move(*address));
      }
    }
    return interfaces;
  }

  Result<PlatformInfo> HostPlatform() override {
    std::optional<Error> first_error;
    for (const char* path : kOsReleasePaths) {
      auto text = ReadFile(path);
      if (!text.ok()) {
        if (!first_error) first_error = text.error();
        continue;
      }
      OsRelease release = ParseOsRelease(*text);
      return PlatformInfo{std::move(release.id), std::move(release.version_id)};
    }
    return *first_error;
  }
};

}  // namespace

std::unique_ptr<SystemReader> MakeSystemReader() {
  return std::make_unique<LinuxSystemReader>();
}

}  // namespace orvo::platform
