#include "platform/linux/interface_table_linux.h"

#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace orvo::platform {
namespace {

// An address label such as "eth0:1" names an address of eth0, not an interface of its own
// (interface names cannot hold ':').
std::string_view InterfaceOf(const char* name) {
  std::string_view label(name);
  return label.substr(0, label.find(':'));
}

// The IP address of an entry, written over `address` (its memory reused); false for an entry
// without one.
bool AssignAddress(const ifaddrs& entry, InterfaceAddress& address) {
  if (entry.ifa_addr == nullptr) return false;
  address.with_mask = entry.ifa_netmask != nullptr;
  switch (entry.ifa_addr->sa_family) {
    case AF_INET: {
      const auto* in = reinterpret_cast<const sockaddr_in*>(entry.ifa_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
      address.ip.assign(bytes, bytes + 4);
      return true;
    }
    case AF_INET6: {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
      const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
      address.ip.assign(bytes, bytes + 16);
      return true;
    }
    default:
      return false;  // link-layer entries (AF_PACKET) carry no IP address
  }
}

}  // namespace

void InterfaceTable::Start() {
  count_ = 0;
  last_found_ = 0;
}

NetInterface& InterfaceTable::Find(std::string_view name, bool& added) {
  // getifaddrs lists the interfaces in the same order in each address family, so the search
  // starts at the interface found last and most entries are found in one or two steps.
  for (std::size_t step = 0; step < count_; ++step) {
    const std::size_t slot = (last_found_ + step) % count_;
    if (list_[slot].name == name) {
      last_found_ = slot;
      added = false;
      return list_[slot];
    }
  }
  if (count_ == list_.size()) {
    list_.emplace_back();
    address_counts_.push_back(0);
  }
  last_found_ = count_++;
  NetInterface& slot = list_[last_found_];
  address_counts_[last_found_] = 0;
  slot.name.assign(name);
  if (!slot.addresses) slot.addresses.emplace();
  added = true;
  return slot;
}

InterfaceAddress& InterfaceTable::NextAddress() {
  std::vector<InterfaceAddress>& addresses = *list_[last_found_].addresses;
  const std::size_t used = address_counts_[last_found_];
  if (used == addresses.size()) addresses.emplace_back();
  return addresses[used];
}

void InterfaceTable::KeepAddress() {
  ++address_counts_[last_found_];
}

std::span<const NetInterface> InterfaceTable::Finish() {
  list_.resize(count_);
  address_counts_.resize(count_);
  for (std::size_t i = 0; i < count_; ++i) list_[i].addresses->resize(address_counts_[i]);
  return list_;
}

std::span<const NetInterface> ListInterfaces(const ifaddrs* first, InterfaceTable& table) {
  table.Start();
  for (const ifaddrs* entry = first; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_name == nullptr) continue;
    bool added = false;
    NetInterface& iface = table.Find(InterfaceOf(entry->ifa_name), added);
    if (added) {
      // The flags of an interface's first entry, as the system gives them.
      iface.up = (entry->ifa_flags & IFF_UP) != 0;
      iface.loopback = (entry->ifa_flags & IFF_LOOPBACK) != 0;
    }
    // getifaddrs hands out every address at once, so no interface's list can fail.
    if (AssignAddress(*entry, table.NextAddress())) table.KeepAddress();
  }
  return table.Finish();
}

}  // namespace orvo::platform
