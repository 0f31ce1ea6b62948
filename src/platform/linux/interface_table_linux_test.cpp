// The interface list rewritten in place: each listing must read exactly as if it had been
// built fresh, whatever the listing before it held.
#include "platform/linux/interface_table_linux.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/counting_new.h"  // this test program counts its allocations

namespace orvo::platform {
namespace {

// getifaddrs' entries, built by hand; the storage lives as long as the list.
class Entries {
 public:
  Entries& Link(const char* name, unsigned flags = IFF_UP) { return Add(name, flags, nullptr); }
  Entries& V4(const char* name, const char* text, unsigned flags = IFF_UP, bool mask = true) {
    sockaddr_in& in = v4_.emplace_back();
    in.sin_family = AF_INET;
    EXPECT_EQ(inet_pton(AF_INET, text, &in.sin_addr), 1) << text;
    return Add(name, flags, reinterpret_cast<sockaddr*>(&in), mask);
  }
  Entries& V6(const char* name, const char* text, unsigned flags = IFF_UP) {
    sockaddr_in6& in6 = v6_.emplace_back();
    in6.sin6_family = AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, &in6.sin6_addr), 1) << text;
    return Add(name, flags, reinterpret_cast<sockaddr*>(&in6), true);
  }

  const ifaddrs* First() {
    for (std::size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
    return entries_.empty() ? nullptr : &entries_.front();
  }

 private:
  Entries& Add(const char* name, unsigned flags, sockaddr* address, bool mask = false) {
    ifaddrs& entry = entries_.emplace_back();
    entry.ifa_name = names_.emplace_back(name).data();
    entry.ifa_flags = flags;
    entry.ifa_addr = address;
    entry.ifa_netmask = mask ? reinterpret_cast<sockaddr*>(&mask_) : nullptr;
    return *this;
  }

  std::deque<ifaddrs> entries_;
  std::deque<std::string> names_;
  std::deque<sockaddr_in> v4_;
  std::deque<sockaddr_in6> v6_;
  sockaddr_in mask_{};
};

std::vector<NetInterface> Copy(std::span<const NetInterface> list) {
  return {list.begin(), list.end()};
}

void ExpectSameList(const std::vector<NetInterface>& got, const std::vector<NetInterface>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].name);
    EXPECT_EQ(got[i].name, want[i].name);
    EXPECT_EQ(got[i].up, want[i].up);
    EXPECT_EQ(got[i].loopback, want[i].loopback);
    ASSERT_TRUE(got[i].addresses.has_value());
    ASSERT_EQ(got[i].addresses->size(), want[i].addresses->size());
    for (std::size_t a = 0; a < want[i].addresses->size(); ++a) {
      EXPECT_EQ((*got[i].addresses)[a].ip, (*want[i].addresses)[a].ip);
      EXPECT_EQ((*got[i].addresses)[a].with_mask, (*want[i].addresses)[a].with_mask);
    }
  }
}

TEST(InterfaceTable, FoldsLabelsAndKeepsTheOrderOfFirstAppearance) {
  Entries entries;
  entries.Link("lo", IFF_UP | IFF_LOOPBACK)
      .Link("eth0")
      .Link("wlan0", 0)
      .V4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK)
      .V4("eth0", "10.0.0.5")
      .V4("eth0:1", "10.0.0.6", IFF_UP, false)
      .V6("eth0", "fe80::1");
  InterfaceTable table;
  const auto list = Copy(ListInterfaces(entries.First(), table));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].name, "lo");
  EXPECT_TRUE(list[0].loopback);
  EXPECT_EQ(list[1].name, "eth0");
  EXPECT_TRUE(list[1].up);
  ASSERT_EQ(list[1].addresses->size(), 3u);
  EXPECT_EQ((*list[1].addresses)[0].ip, (std::vector<std::uint8_t>{10, 0, 0, 5}));
  EXPECT_EQ((*list[1].addresses)[1].ip, (std::vector<std::uint8_t>{10, 0, 0, 6}));
  EXPECT_FALSE((*list[1].addresses)[1].with_mask);
  EXPECT_EQ((*list[1].addresses)[2].ip.size(), 16u);
  EXPECT_EQ(list[2].name, "wlan0");
  EXPECT_FALSE(list[2].up);
  EXPECT_TRUE(list[2].addresses->empty());
}

// Interfaces that come and go, addresses that are dropped or added, and an order that
// changes: after each, the list in place equals one built by a fresh table.
TEST(InterfaceTable, EachListingReadsAsIfBuiltFreshWhateverCameBefore) {
  Entries wide;
  wide.Link("lo", IFF_UP | IFF_LOOPBACK)
      .Link("eth0")
      .Link("docker0")
      .Link("wlan0")
      .V4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK)
      .V4("eth0", "10.0.0.5")
      .V4("eth0", "10.0.0.7")
      .V4("docker0", "172.17.0.1")
      .V6("wlan0", "2001:db8::5");
  Entries narrow;  // docker0 and an address of eth0 gone, wlan0 down, a tunnel first
  narrow.Link("tun0").Link("eth0").Link("wlan0", 0).V4("tun0", "100.64.0.2").V4("eth0", "10.0.0.9");
  Entries empty;

  InterfaceTable kept;
  for (Entries* listing : {&wide, &narrow, &wide, &empty, &narrow, &wide}) {
    InterfaceTable fresh;
    const auto want = Copy(ListInterfaces(listing->First(), fresh));
    const auto got = Copy(ListInterfaces(listing->First(), kept));
    ExpectSameList(got, want);
  }
}

// Every push lists the interfaces: on a host whose interfaces stay as they are, listing them
// again takes no memory.
TEST(InterfaceTable, ListingTheSameInterfacesAgainAllocatesNothing) {
  if (!testkit::counting_new::Available()) GTEST_SKIP() << "allocations are not counted here";
  Entries entries;
  entries.Link("lo", IFF_UP | IFF_LOOPBACK)
      .Link("enp0s31f6-with-a-long-name")
      .V4("lo", "127.0.0.1", IFF_UP | IFF_LOOPBACK)
      .V4("enp0s31f6-with-a-long-name", "10.0.0.5")
      .V6("enp0s31f6-with-a-long-name", "fe80::1");
  const ifaddrs* first = entries.First();
  InterfaceTable table;
  ListInterfaces(first, table);
  const std::size_t before = testkit::counting_new::allocations.load();
  const auto list = ListInterfaces(first, table);
  EXPECT_EQ(testkit::counting_new::allocations.load() - before, 0u);
  EXPECT_EQ(list.size(), 2u);
}

}  // namespace
}  // namespace orvo::platform
