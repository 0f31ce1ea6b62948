#include "collector/host_info.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/fake_system_reader.h"

namespace orvo::collector {
namespace {

using platform::InterfaceAddress;
using platform::NetInterface;
using testkit::FakeSystemReader;

InterfaceAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {{a, b, c, d}, true};
}

InterfaceAddress MappedV4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d}, true};
}

InterfaceAddress V6DocumentationAddress() {  // 2001:db8::1
  return {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, true};
}

NetInterface Up(std::string name, std::vector<InterfaceAddress> addresses) {
  return NetInterface{std::move(name), true, false, std::move(addresses)};
}

// --- name rules -------------------------------------------------------------------------

TEST(IsLoopbackInterface, ExactLoOrLoopbackAnywhereAfterTrimAndLowerCase) {
  const struct {
    const char* name;
    bool loopback;
  } cases[] = {
      {"lo", true},
      {"LO", true},
      {" lo\t", true},
      {"\u00a0lo\u3000", true},  // Unicode white space is trimmed too
      {"loopback", true},
      {"Loopback Pseudo-Interface 1", true},
      {"my-LOOPBACK-test", true},
      {"lo0", false},  // only the exact name "lo"
      {"lo 1", false},
      {"low", false},
      {"eth0", false},
      {"loop back", false},
      {"\u041b\u041e", false},  // Cyrillic "ЛО" is not Latin "lo"
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isLoopbackInterface(c.name), c.loopback) << c.name;
  }
}

TEST(IsVirtualInterface, NamedExamples) {
  const struct {
    const char* name;
    bool is_virtual;
  } cases[] = {
      {"sitecom lan", true},  // plain prefix test: "sit"
      {"vEthernet (WSL)", true},
      {"vEthernet (Default Switch)", true},
      {"Loopback Pseudo-Interface 1", true},
      {"lo", true},
      {"  Docker0 ", true},
      {"\u00a0veth1234", true},
      {"\u0130FB0", true},        // İ lower-cases to plain i: "ifb0"
      {"\u212Aube-ipvs0", true},  // Kelvin sign lower-cases to k: "kube-ipvs0"
      {"TAP-Windows Adapter V9", true},
      {"Hyper-V Virtual Ethernet Adapter", true},
      {"ZeroTier One [8056c2e21c]", true},
      {"Hamachi", true},
      {"NordVPN Connection", true},
      {"my wireguard link", true},
      {"eth0", false},
      {"Ethernet 2", false},
      {"Wi-Fi", false},
      {"en0", false},
      {"wlp3s0", false},
      {"Cisco VPN", false},  // "vpn" alone is no virtual marker
      {"my veth", false},    // prefixes count only at the start
      {"xwg0", false},
      {"\u0411\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434\u043d\u0430\u044f "
       "\u0441\u0435\u0442\u044c",
       false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isVirtualInterface(c.name), c.is_virtual) << c.name;
  }
}

TEST(IsVirtualInterface, EveryPrefixCountsOnlyAtTheStartAndEveryFragmentAnywhere) {
  const std::vector<std::string> prefixes = {
      "veth",       "br-",       "docker", "virbr", "vnet",   "tap",       "tun", "cali",
      "flannel",    "cni",       "kube",   "ifb",   "dummy",  "gre",       "sit", "lxc",
      "nvethernet", "vethernet", "ip6tnl", "teql",  "wintun", "wireguard", "wg",  "nordlynx",
      "tailscale",  "zt",        "utun",   "awdl",  "llw",    "vmenet",    "anpi"};
  const std::vector<std::string> fragments = {"virtual", "hyper-v",   "openvpn",
                                              "wintun",  "wireguard", "nordvpn",
                                              "hamachi", "zerotier",  "tap-windows"};
  for (const auto& prefix : prefixes) {
    std::string upper = prefix;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::toupper(ch)); });
    EXPECT_TRUE(isVirtualInterface(upper + "7")) << prefix;
    const bool also_a_fragment =
        std::find(fragments.begin(), fragments.end(), prefix) != fragments.end();
    EXPECT_EQ(isVirtualInterface("x" + prefix), also_a_fragment) << prefix;
  }
  for (const auto& fragment : fragments) {
    EXPECT_TRUE(isVirtualInterface("my " + fragment + " adapter")) << fragment;
  }
}

TEST(SanitizeIface, KeepsLettersAndDigitsOfEveryScriptAndJoinsTheRest) {
  const struct {
    std::string name;
    std::string key;
  } cases[] = {
      {"Ethernet 2", "ethernet_2"},
      {"Wi-Fi", "wi_fi"},
      {"vEthernet (Default Switch)", "vethernet_default_switch"},
      {"\u0411\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434\u043d\u0430\u044f "
       "\u0441\u0435\u0442\u044c",
       "\u0431\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434\u043d\u0430\u044f_"
       "\u0441\u0435\u0442\u044c"},  // Беспроводная сеть
      {"\u0421\u0415\u0422\u042c 1", "\u0441\u0435\u0442\u044c_1"},  // СЕТЬ 1
      {"__a--b__", "a_b"},
      {"***", "iface"},
      {"", "iface"},
      {" \u00a0\u3000", "iface"},
      {"eth0", "eth0"},
      {"eth0.100", "eth0_100"},
      {"  Wi-Fi  ", "wi_fi"},
      {"a \t-- b", "a_b"},
      {"eth\xff"
       "0",
       "eth_0"},  // an invalid byte is a separator
      {"\xff\xfe"
       "eth",
       "eth"},                               // leading separators vanish
      {"eth\xe2\x82", "eth"},                // a truncated sequence at the end too
      {"eth\u0663", "eth\u0663"},            // Arabic-Indic digit three is a decimal digit
      {"lan\u0967", "lan\u0967"},            // Devanagari digit one
      {"\uff10\uff11", "\uff10\uff11"},      // fullwidth digits
      {"eth\u00b2", "eth"},                  // superscript two is no decimal digit
      {"port\u2167", "port"},                // Roman numeral eight is a letter number, not L
      {"cafe\u0301 net", "cafe_net"},        // a combining mark separates
      {"\u03a3\u03a9", "\u03c3\u03c9"},      // Greek ΣΩ
      {"\u01c5x", "\u01c6x"},                // title-case ǅ lower-cases to ǆ
      {"\u7f51\u7edc 1", "\u7f51\u7edc_1"},  // 网络 1
      {"\u0130", "i"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SanitizeIface(c.name), c.key) << c.name;
  }
}

TEST(IfacePreferenceScore, StepsAddUpAsDescribed) {
  const struct {
    const char* name;
    const char* address;
    int score;
  } cases[] = {
      {"ethernet", "10.0.0.7", 90},
      {"wi_fi", "192.168.1.5", 90},
      {"Wi-Fi", "192.168.1.5", 50},  // the raw name matches nothing; keys are scored
      {"ethernet", "10.8.0.6", 30},
      {"ethernet", "10.9.1.1", 30},
      {"ethernet", "10.80.0.1", 90},  // "10.8." needs the dot
      {"ethernet", "110.8.0.1", 90},
      {"ethernet", " 10.8.0.6 ", 30},  // the address is trimmed
      {"\u0431\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434\u043d\u0430\u044f_"
       "\u0441\u0435\u0442\u044c",
       "192.168.0.5", 90},
      {"\u0411\u0415\u0421\u041f\u0420\u041e\u0412\u041e\u0414", "192.168.0.5", 90},  // upper case
      {"\u0431\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434 ethernet", "192.168.0.5", 130},
      {"Cisco VPN", "172.16.0.2", -30},
      {"  ETH0  ", "192.168.0.2", 90},
      {"lan", "192.168.0.2", 50},
      {"openvpn-tun-tap", "192.168.0.2", 10},  // "en" gives 90; tunnel words take 80 once
      {"tun0", "10.8.0.1", -90},               // the lowest score an address can reach
      {"eth0", "100.64.1.1", 50},
      {"eth0", "100.127.0.1", 50},
      {"eth0", "100.100.1.1", 90},  // inside 100.64.0.0/10 but not a listed prefix
      {"eth0", "100.65.0.1", 90},
      {"wg0", "100.64.0.5", -70},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ifacePreferenceScore(c.name, c.address), c.score) << c.name << " " << c.address;
  }
}

// --- interface address map ---------------------------------------------------------------

TEST(CollectNetIfaceIPs, LeavesOutDownLoopbackAndVirtualInterfaces) {
  FakeSystemReader reader;
  reader.interfaces = {
      NetInterface{"lo", true, true, std::vector{V4(127, 0, 0, 1)}},
      NetInterface{"eth-down", false, false, std::vector{V4(192, 168, 0, 2)}},
      NetInterface{"eth-flagged", true, true, std::vector{V4(192, 168, 0, 3)}},
      Up("Loopback Pseudo-Interface 1", {V4(10, 0, 0, 1)}),
      Up("vEthernet (WSL)", {V4(172, 20, 0, 1)}),
      Up("docker0", {V4(172, 17, 0, 1)}),
  };
  EXPECT_TRUE(CollectNetIfaceIPs(reader).empty());
  EXPECT_EQ(PrimaryIPv4(reader), "");
}

TEST(CollectNetIfaceIPs, TakesTheFirstUsableIPv4AddressOfEachInterface) {
  FakeSystemReader reader;
  InterfaceAddress without_mask = V4(192, 168, 9, 9);
  without_mask.with_mask = false;
  // ::1.2.3.4 (the old IPv4-compatible form) is not IPv4-mapped.
  const InterfaceAddress compatible{{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}, true};
  // 2001:db8::ffff:1.2.3.4 has the 0xFFFF marker but not the zero bytes before it.
  const InterfaceAddress marker_only{
      {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 1, 2, 3, 4}, true};
  const InterfaceAddress odd_length{{10, 1, 2}, true};
  reader.interfaces = {
      Up("eth0", {V4(10, 0, 0, 5), V4(10, 0, 0, 6)}),
      Up("eth1", {V6DocumentationAddress(), MappedV4(192, 0, 2, 7)}),
      Up("eth2", {V6DocumentationAddress()}),
      Up("eth3", {without_mask, V4(192, 168, 3, 3)}),
      Up("eth4", {V4(127, 0, 0, 5), MappedV4(127, 0, 0, 1), V4(192, 168, 4, 4)}),
      Up("eth5", {V4(169, 254, 1, 1)}),
      Up("eth6", {compatible, marker_only, odd_length}),
      Up("eth7", {}),
      NetInterface{"eth8", true, false, std::nullopt},  // addresses could not be listed
  };
  const std::map<std::string, std::string> expected = {
      {"eth0", "10.0.0.5"},    {"eth1", "192.0.2.7"},   {"eth3", "192.168.3.3"},
      {"eth4", "192.168.4.4"}, {"eth5", "169.254.1.1"},
  };
  EXPECT_EQ(CollectNetIfaceIPs(reader), expected);
}

TEST(CollectNetIfaceIPs, KeysAreSanitisedNamesAndTheLaterInterfaceWinsAClash) {
  FakeSystemReader reader;
  reader.interfaces = {
      Up("Wi-Fi", {V4(192, 168, 1, 5)}),
      Up("\u0411\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434\u043d\u0430\u044f "
         "\u0441\u0435\u0442\u044c",
         {V4(192, 168, 0, 5)}),
      Up("wi fi", {V4(192, 168, 1, 6)}),
  };
  const std::map<std::string, std::string> expected = {
      {"wi_fi", "192.168.1.6"},
      {"\u0431\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434\u043d\u0430\u044f_"
       "\u0441\u0435\u0442\u044c",
       "192.168.0.5"},
  };
  EXPECT_EQ(CollectNetIfaceIPs(reader), expected);
}

TEST(CollectNetIfaceIPs, AFailedOrEmptyListingGivesAnEmptyMap) {
  FakeSystemReader failing;
  failing.interfaces = {Up("eth0", {V4(10, 0, 0, 1)})};
  failing.interfaces_fail = true;
  EXPECT_TRUE(CollectNetIfaceIPs(failing).empty());
  EXPECT_EQ(PrimaryIPv4(failing), "");

  FakeSystemReader empty;
  EXPECT_TRUE(CollectNetIfaceIPs(empty).empty());
  EXPECT_EQ(PrimaryIPv4(empty), "");
}

// --- primary address ---------------------------------------------------------------------

// Runs PrimaryIPv4 on the interfaces in the given order and in reverse; both must agree.
std::string PrimaryInBothOrders(std::vector<NetInterface> interfaces) {
  FakeSystemReader forward;
  forward.interfaces = interfaces;
  FakeSystemReader backward;
  backward.interfaces.assign(interfaces.rbegin(), interfaces.rend());
  const std::string chosen = PrimaryIPv4(forward);
  EXPECT_EQ(PrimaryIPv4(backward), chosen) << "the choice depends on the listing order";
  return chosen;
}

TEST(PrimaryIPv4, HighestScoreWins) {
  EXPECT_EQ(
      PrimaryInBothOrders({Up("Ethernet", {V4(10, 8, 0, 6)}), Up("Wi-Fi", {V4(192, 168, 0, 10)})}),
      "192.168.0.10");
  EXPECT_EQ(PrimaryInBothOrders({Up("Ethernet", {V4(10, 0, 0, 7)}),
                                 Up("\u0411\u0435\u0441\u043f\u0440\u043e\u0432\u043e\u0434 "
                                    "Ethernet",
                                    {V4(192, 168, 0, 5)})}),
            "192.168.0.5");
  EXPECT_EQ(
      PrimaryInBothOrders({Up("Cisco VPN", {V4(10, 0, 0, 2)}), Up("lan", {V4(172, 16, 0, 2)})}),
      "172.16.0.2");
}

TEST(PrimaryIPv4, ScoresTheSanitisedName) {
  // "Wi-Fi" scores 90 only as its key "wi_fi"; as a raw name it would tie with "lan" at 50
  // and lose on the address text.
  EXPECT_EQ(PrimaryInBothOrders({Up("Wi-Fi", {V4(192, 168, 1, 5)}), Up("lan", {V4(10, 0, 0, 1)})}),
            "192.168.1.5");
}

TEST(PrimaryIPv4, EqualScoresGoToTheSmallerAddressText) {
  EXPECT_EQ(
      PrimaryInBothOrders({Up("Ethernet", {V4(10, 0, 0, 7)}), Up("Wi-Fi", {V4(192, 168, 1, 5)})}),
      "10.0.0.7");
  // Byte-wise text order, not numeric order: "192.168.1.10" < "192.168.1.9".
  EXPECT_EQ(
      PrimaryInBothOrders({Up("eth0", {V4(192, 168, 1, 9)}), Up("eth1", {V4(192, 168, 1, 10)})}),
      "192.168.1.10");
  EXPECT_EQ(
      PrimaryInBothOrders({Up("eth0", {V4(192, 168, 1, 10)}), Up("eth1", {V4(192, 168, 1, 9)})}),
      "192.168.1.10");
}

TEST(PrimaryIPv4, ALoneLowScoringInterfaceIsStillChosen) {
  FakeSystemReader reader;
  reader.interfaces = {Up("Cisco VPN", {V4(172, 16, 0, 2)})};
  EXPECT_EQ(PrimaryIPv4(reader), "172.16.0.2");
  reader.interfaces = {Up("office tun", {V4(10, 8, 0, 1)})};  // -90, yet not virtual by name
  EXPECT_EQ(PrimaryIPv4(reader), "10.8.0.1");
}

// --- host identity -----------------------------------------------------------------------

TEST(CollectHostInfo, GathersEveryFieldWithOneInterfaceListing) {
  FakeSystemReader reader;
  reader.hostname = "web-01";
  reader.platform = {"debian", "12"};
  reader.interfaces = {Up("eth0", {V4(192, 0, 2, 2)})};

  const HostInfo info = CollectHostInfo(reader, "");
  EXPECT_EQ(info.Hostname, "web-01");
  EXPECT_EQ(info.IPAddress, "192.0.2.2");
  EXPECT_EQ(info.OSFamily, "debian");
  EXPECT_EQ(info.OSVersion, "12");
  EXPECT_EQ(info.Arch, platform::kArch);
  EXPECT_EQ(reader.hostname_calls, 1);
  EXPECT_EQ(reader.interfaces_calls, 1);
  EXPECT_EQ(reader.platform_calls, 1);
}

// A push that sends the address map refreshes its identity from that same map: the address is
// the one a listing of its own would give, and the interfaces are not listed a second time.
TEST(CollectHostInfo, TakesTheAddressFromAnAddressMapAlreadyCollected) {
  FakeSystemReader reader;
  reader.hostname = "web-01";
  reader.interfaces = {Up("tun0", {V4(10, 8, 0, 5)}), Up("eth0", {V4(192, 0, 2, 2)}),
                       Up("wlan0", {V4(198, 51, 100, 4)})};
  const HostInfo listed = CollectHostInfo(reader, "");
  const auto addresses = CollectNetIfaceIPs(reader);
  const int listings = reader.interfaces_calls;

  const HostInfo shared = CollectHostInfo(reader, "", addresses);
  EXPECT_EQ(reader.interfaces_calls, listings);
  EXPECT_EQ(shared.IPAddress, listed.IPAddress);
  EXPECT_EQ(shared.IPAddress, "192.0.2.2");
  EXPECT_EQ(shared.Hostname, "web-01");
  EXPECT_EQ(shared.OSFamily, listed.OSFamily);
  EXPECT_EQ(CollectHostInfo(reader, "", {}).IPAddress, "");
}

TEST(CollectHostInfo, AConfiguredNameIsKeptAsWrittenAndTheSystemIsNotAsked) {
  FakeSystemReader reader;
  const HostInfo info = CollectHostInfo(reader, "  my host  ");
  EXPECT_EQ(info.Hostname, "  my host  ");
  EXPECT_EQ(reader.hostname_calls, 0);
}

TEST(CollectHostInfo, AFailedHostNameQueryGivesAnEmptyName) {
  FakeSystemReader reader;
  reader.hostname_fails = true;
  const HostInfo info = CollectHostInfo(reader, "");
  EXPECT_EQ(info.Hostname, "");
  EXPECT_EQ(info.OSFamily, "debian");  // the other fields are still gathered
}

TEST(CollectHostInfo, MissingOrNamelessPlatformFallsBackToTheOsFamily) {
  FakeSystemReader missing;
  missing.platform_fails = true;
  HostInfo info = CollectHostInfo(missing, "h");
  EXPECT_EQ(info.OSFamily, platform::kOsFamilyFallback);
  EXPECT_EQ(info.OSVersion, "");

  FakeSystemReader nameless;
  nameless.platform = {"", "rolling"};
  info = CollectHostInfo(nameless, "h");
  EXPECT_EQ(info.OSFamily, platform::kOsFamilyFallback);
  EXPECT_EQ(info.OSVersion, "rolling");  // the version is kept as reported

  FakeSystemReader versionless;
  versionless.platform = {"arch", ""};
  EXPECT_EQ(resolveOSIdentity(versionless), std::make_pair(std::string("arch"), std::string()));
}

TEST(CollectHostInfo, NoUsableInterfaceGivesAnEmptyAddress) {
  FakeSystemReader reader;
  reader.interfaces_fail = true;
  EXPECT_EQ(CollectHostInfo(reader, "h").IPAddress, "");
}

// A map kept from push to push ends up as a fresh listing would make it, whatever changed.
TEST(UpdateNetIfaceIPs, AKeptMapBecomesWhatAFreshListingGives) {
  FakeSystemReader reader;
  std::map<std::string, std::string> kept;
  const struct {
    const char* change;
    std::vector<NetInterface> interfaces;
    bool listing_fails;
  } steps[] = {
      {"two interfaces",
       {{"eth0", true, false, {{V4(10, 0, 0, 7)}}}, {"wlan0", true, false, {{V4(10, 0, 0, 8)}}}},
       false},
      {"an address changes",
       {{"eth0", true, false, {{V4(10, 0, 0, 9)}}}, {"wlan0", true, false, {{V4(10, 0, 0, 8)}}}},
       false},
      {"one goes, one comes",
       {{"eth0", true, false, {{V4(10, 0, 0, 9)}}}, {"eth1", true, false, {{V4(192, 168, 0, 2)}}}},
       false},
      {"two names sanitise alike",
       {{"eth 1", true, false, {{V4(1, 1, 1, 1)}}}, {"eth-1", true, false, {{V4(2, 2, 2, 2)}}}},
       false},
      {"one goes down",
       {{"eth 1", false, false, {{V4(1, 1, 1, 1)}}}, {"eth-1", true, false, {{V4(2, 2, 2, 2)}}}},
       false},
      {"the listing fails", {}, true},
      {"back again", {{"eth0", true, false, {{V4(10, 0, 0, 7)}}}}, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.change);
    reader.interfaces = step.interfaces;
    reader.interfaces_fail = step.listing_fails;
    UpdateNetIfaceIPs(reader, kept);
    EXPECT_EQ(kept, CollectNetIfaceIPs(reader));
  }
}

}  // namespace
}  // namespace orvo::collector
