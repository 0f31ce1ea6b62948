#include "platform/curl_socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "base/os_error.h"
#include "encoding/url.h"

namespace orvo::platform {

bool IsIPv4Literal(std::string_view text) {
  in_addr parsed{};
  return inet_pton(AF_INET, std::string(text).c_str(), &parsed) == 1;
}

bool IsIPv6Literal(std::string_view text) {
  in6_addr parsed{};
  return inet_pton(AF_INET6, std::string(text).c_str(), &parsed) == 1;
}

std::optional<std::string> SocketAddressText(const curl_sockaddr& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address.addr);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    return encoding::JoinHostPort(text, std::to_string(ntohs(v4->sin_port)));
  }
  if (address.family != AF_INET6) return std::nullopt;
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address.addr);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
    // Go writes an IPv4-mapped address in its IPv4 form.
    inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
    return encoding::JoinHostPort(text, std::to_string(ntohs(v6->sin6_port)));
  }
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  std::string host = text;
  if (v6->sin6_scope_id != 0) {
    char name[IF_NAMESIZE] = {};
    host += "%";
    host += if_indextoname(v6->sin6_scope_id, name) != nullptr ? std::string(name)
                                                               : std::to_string(v6->sin6_scope_id);
  }
  return encoding::JoinHostPort(host, std::to_string(ntohs(v6->sin6_port)));
}

curl_socket_t OpenUninheritedSocket(const curl_sockaddr& address) {
  const int fd = socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

std::string SocketErrorText(long code) {
  return ErrnoText(static_cast<int>(code));
}

std::string_view ConnectCallName() {
  return "connect";
}

// The unspecified address reaches the local system on Linux.
std::string_view LocalSystemHost() {
  return "0.0.0.0";
}

}  // namespace orvo::platform
