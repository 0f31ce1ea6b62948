// Host identity: host name, primary IPv4 address, OS identity, and interface addresses.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system_reader.h"

namespace orvo::collector {

struct HostInfo {
  std::string Hostname;
  std::string IPAddress;
  std::string OSFamily;
  std::string OSVersion;
  std::string Arch;
};

// None of these report errors: a failing system query gives empty texts or an empty map.
HostInfo CollectHostInfo(platform::SystemReader& reader, std::string_view configured_hostname);
std::string PrimaryIPv4(platform::SystemReader& reader);
// Sanitised interface name -> dotted IPv4 address.
std::map<std::string, std::string> CollectNetIfaceIPs(platform::SystemReader& reader);
// Makes `ips`, a map kept from push to push, what CollectNetIfaceIPs gives, rewriting it in
// place: while the interfaces stay the same this costs no allocation.
void UpdateNetIfaceIPs(platform::SystemReader& reader, std::map<std::string, std::string>& ips);

// The same, with the address taken from iface_ips, a map CollectNetIfaceIPs has just given: a
// push that sends that map lists the interfaces once instead of twice.
HostInfo CollectHostInfo(platform::SystemReader& reader, std::string_view configured_hostname,
                         const std::map<std::string, std::string>& iface_ips);
std::string PrimaryIPv4(const std::map<std::string, std::string>& iface_ips);
// (family, version)
std::pair<std::string, std::string> resolveOSIdentity(platform::SystemReader& reader);

bool isLoopbackInterface(std::string_view name);
bool isVirtualInterface(std::string_view name);
int ifacePreferenceScore(std::string_view name, std::string_view address);
std::string SanitizeIface(std::string_view name);

}  // namespace orvo::collector
