#include "testing/windows/winsock_session_windows.h"

#include <winsock2.h>

namespace orvo::testkit {
namespace {

class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (started_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool started() const { return started_; }

 private:
  bool started_ = false;
};

}  // namespace

bool StartWinsock() {
  // Started on first use, from whichever thread comes first; ended at the program's exit.
  static const WinsockSession session;
  return session.started();
}

}  // namespace orvo::testkit
