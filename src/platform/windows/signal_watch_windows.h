// The console control handler behind SignalWatch on Windows, open to its tests.
#pragma once

#include <windows.h>

#include <chrono>

namespace orvo::platform {

// How long the handler holds back the end of the process after a close, logoff or shutdown
// event: Windows ends a console process about 5 s after such an event whatever its handler
// does, so the handler returns a little before that.
inline constexpr std::chrono::milliseconds kConsoleCloseGrace{4000};

// Ctrl+C, Ctrl+Break, close, logoff and shutdown cancel the stop source of every live
// SignalWatch and count as handled. For Ctrl+C and Ctrl+Break the handler returns at once and
// the process goes on. After close, logoff and shutdown Windows ends the process as soon as the
// handler returns, so the handler waits until no SignalWatch lives any more (the agent destroys
// its watch once its main loop has stopped) or kConsoleCloseGrace has passed. With no watch
// alive, or for any other event, it leaves the event to the next handler (FALSE).
// While a ServiceStopRelay lives, a logoff is handled (TRUE) and cancels nothing: a service
// outlives the sessions of the users who log on and off.
BOOL WINAPI OnConsoleControl(DWORD event);

// The service's side of the watches: while it lives the process runs as a service. Its stop
// and shutdown controls reach the agent through RequestStop, which cancels the stop source of
// every live SignalWatch and of every one made later (the service manager may ask for a stop
// while the agent is still starting, before it has made its watch). One at a time.
class ServiceStopRelay {
 public:
  ServiceStopRelay();
  ~ServiceStopRelay();
  ServiceStopRelay(const ServiceStopRelay&) = delete;
  ServiceStopRelay& operator=(const ServiceStopRelay&) = delete;

  void RequestStop();
};

}  // namespace orvo::platform
