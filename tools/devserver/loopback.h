// Which addresses and Host headers stay on this machine.
#pragma once

#include <string_view>

namespace orvo::devserver {

// Whether address is an IPv4 loopback literal (127.0.0.0/8 in dotted decimal), "::1" or
// "localhost". Any other name is refused, since what it resolves to is not known here.
bool IsLoopbackAddress(std::string_view address);

// Whether a Host header value names a loopback address ("127.0.0.1:8080", "[::1]:8080",
// "localhost") with or without a port.
bool IsLoopbackHostHeader(std::string_view host);

}  // namespace orvo::devserver
