// Winsock before <windows.h>, which would otherwise bring in the old Winsock 1 header.
#include <winsock2.h>
// Then the rest of Winsock and the IP helper, which need it.
#include <iphlpapi.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "encoding/url.h"
#include "platform/curl_socket.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

std::string AddressText(int family, const void* address) {
  wchar_t text[INET6_ADDRSTRLEN] = {};
  if (InetNtopW(family, address, text, INET6_ADDRSTRLEN) == nullptr) return {};
  return Narrow(text);
}

std::string PortText(USHORT network_order_port) {
  return std::to_string(ntohs(network_order_port));
}

// Go names a zone by its interface's name, which on Windows is the adapter's friendly name;
// the number stands in when the system knows no such interface.
std::string ZoneText(ULONG scope_id) {
  NET_LUID luid{};
  wchar_t alias[IF_MAX_STRING_SIZE + 1] = {};
  if (ConvertInterfaceIndexToLuid(scope_id, &luid) == NO_ERROR &&
      ConvertInterfaceLuidToAlias(&luid, alias, IF_MAX_STRING_SIZE + 1) == NO_ERROR) {
    return Narrow(alias);
  }
  return std::to_string(scope_id);
}

}  // namespace

bool IsIPv4Literal(std::string_view text) {
  IN_ADDR parsed{};
  return InetPtonW(AF_INET, Widen(text).c_str(), &parsed) == 1;
}

bool IsIPv6Literal(std::string_view text) {
  IN6_ADDR parsed{};
  return InetPtonW(AF_INET6, Widen(text).c_str(), &parsed) == 1;
}

std::optional<std::string> SocketAddressText(const curl_sockaddr& address) {
  if (address.family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.addr);
    return encoding::JoinHostPort(AddressText(AF_INET, &v4->sin_addr), PortText(v4->sin_port));
  }
  if (address.family != AF_INET6) return std::nullopt;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    // Go writes an IPv4-mapped address in its IPv4 form.
    return encoding::JoinHostPort(AddressText(AF_INET, &v6->sin6_addr.s6_addr[12]),
                                  PortText(v6->sin6_port));
  }
  std::string host = AddressText(AF_INET6, &v6->sin6_addr);
  if (v6->sin6_scope_id != 0) host += "%" + ZoneText(v6->sin6_scope_id);
  return encoding::JoinHostPort(host, PortText(v6->sin6_port));
}

curl_socket_t OpenUninheritedSocket(const curl_sockaddr& address) {
  // Overlapped, as socket() makes it, and never inherited by a child process.
  const SOCKET socket = WSASocketW(address.family, address.socktype, address.protocol, nullptr, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  return socket == INVALID_SOCKET ? CURL_SOCKET_BAD : socket;
}

std::string SocketErrorText(long code) {
  return WindowsErrorText(static_cast<DWORD>(code));
}

std::string_view ConnectCallName() {
  return "connectex";
}

// Windows refuses a connection to the unspecified address; its loopback address reaches the
// local system.
std::string_view LocalSystemHost() {
  return "127.0.0.1";
}

}  // namespace orvo::platform
