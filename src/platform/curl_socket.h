// What the libcurl code that every OS folder shares needs from the OS's sockets: address
// literals and their text, the sockets curl opens, and the system's words for a failed
// connection. Included only from platform/curl/ and the OS folders, which link libcurl.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvo::platform {

// Whether text is an IPv4 (dotted quad) or IPv6 address, without a zone, as the system reads it.
bool IsIPv4Literal(std::string_view text);
bool IsIPv6Literal(std::string_view text);

// The address curl is about to connect to as Go's net.JoinHostPort writes it: an IPv4-mapped
// IPv6 address in its IPv4 form, an IPv6 zone by its interface's name. Empty for an address
// of another family.
std::optional<std::string> SocketAddressText(const curl_sockaddr& address);

// A socket for curl that no child process inherits; CURL_SOCKET_BAD on failure.
curl_socket_t OpenUninheritedSocket(const curl_sockaddr& address);

// The system's text for the OS error code curl keeps (CURLINFO_OS_ERRNO), in the form Go on
// this OS gives it: "connection refused" on Linux, the system's own message on Windows.
std::string SocketErrorText(long code);

// The system call Go on this OS names in a failed connection ("connect", "connectex").
std::string_view ConnectCallName();

// What Go's dialer reaches for an empty host, the local system.
std::string_view LocalSystemHost();

}  // namespace orvo::platform
