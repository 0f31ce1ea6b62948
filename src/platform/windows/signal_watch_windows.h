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
BOOL WINAPI OnConsoleControl(DWORD event);

}  // namespace orvo::platform
