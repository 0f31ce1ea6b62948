// The interface list built from getifaddrs' entries, rewritten in place from listing to
// listing.
#pragma once

#include <ifaddrs.h>

#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

#include "platform/system_reader.h"

namespace orvo::platform {

// The last listing's interfaces, names and addresses. Every push lists the interfaces; on a
// steady host the next listing fits in the memory this one holds.
class InterfaceTable {
 public:
  void Start();
  // The interface of this name among those of this listing, or a new one at its end (`added`).
  NetInterface& Find(std::string_view name, bool& added);
  // The place for the next address of the interface found last; KeepAddress takes it.
  InterfaceAddress& NextAddress();
  void KeepAddress();
  // The interfaces of this listing; what the last one had beyond them is dropped.
  std::span<const NetInterface> Finish();

 private:
  std::vector<NetInterface> list_;
  std::vector<std::size_t> address_counts_;
  std::size_t count_ = 0;
  std::size_t last_found_ = 0;
};

// The interfaces of getifaddrs' entries in the order they first appear, each address label
// ("eth0:1") folded into its interface, written into `table`. The span stays valid until the
// table's next listing.
std::span<const NetInterface> ListInterfaces(const ifaddrs* first, InterfaceTable& table);

}  // namespace orvo::platform
