// Winsock, started once for the test program's sockets and cleaned up when it ends.
#pragma once

namespace orvo::testkit {

// Call before the first socket call; the first call starts Winsock (WSAStartup), later ones
// find it started. False when Winsock cannot start.
bool StartWinsock();

}  // namespace orvo::testkit
