#include "platform/windows/signal_watch_windows.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/signal_watch.h"

namespace orvo::platform {

// Windows has no broken-pipe signal: a write to a peer that hung up fails with an error.
void IgnoreBrokenPipe() {}

struct SignalWatch::State {
  StopSource* stop;
};

namespace {

// The stop sources of the live watches. The console passes its handler no context, so this is
// the one place the handler can find them. Never destroyed: Windows may call the handler on
// its own thread while the process is already running its exit code.
struct LiveWatches {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<StopSource*> stops;
  // Set while a ServiceStopRelay lives.
  bool as_service = false;
  // Set by ServiceStopRelay::RequestStop until the relay goes.
  bool stop_requested = false;
};

LiveWatches& Watches() {
  static LiveWatches* const watches = new LiveWatches;
  return *watches;
}

}  // namespace

BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  LiveWatches& watches = Watches();
  std::unique_lock lock(watches.mutex);
  if (event == CTRL_LOGOFF_EVENT && watches.as_service) return TRUE;
  if (watches.stops.empty()) return FALSE;
  for (StopSource* stop : watches.stops) stop->Cancel();
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // Returning lets Windows end the process: give the main loop the time to stop first.
  watches.changed.wait_for(lock, kConsoleCloseGrace, [&] { return watches.stops.empty(); });
  return TRUE;
}

SignalWatch::SignalWatch(StopSource& stop) : state_(std::make_unique<State>(State{&stop})) {
  LiveWatches& watches = Watches();
  {
    const std::lock_guard lock(watches.mutex);
    watches.stops.push_back(&stop);
    if (watches.stop_requested) stop.Cancel();
  }
  // Without the handler a Ctrl+C would end the process with no shutdown at all.
  if (!SetConsoleCtrlHandler(OnConsoleControl, TRUE)) std::abort();
}

SignalWatch::~SignalWatch() {
  SetConsoleCtrlHandler(OnConsoleControl, FALSE);
  LiveWatches& watches = Watches();
  {
    const std::lock_guard lock(watches.mutex);
    const auto found = std::find(watches.stops.begin(), watches.stops.end(), state_->stop);
    if (found != watches.stops.end()) watches.stops.erase(found);
  }
  watches.changed.notify_all();
}

ServiceStopRelay::ServiceStopRelay() {
  LiveWatches& watches = Watches();
  const std::lock_guard lock(watches.mutex);
  if (watches.as_service) std::abort();
  watches.as_service = true;
}

ServiceStopRelay::~ServiceStopRelay() {
  LiveWatches& watches = Watches();
  const std::lock_guard lock(watches.mutex);
  watches.as_service = false;
  watches.stop_requested = false;
}

void ServiceStopRelay::RequestStop() {
  LiveWatches& watches = Watches();
  const std::lock_guard lock(watches.mutex);
  watches.stop_requested = true;
  for (StopSource* stop : watches.stops) stop->Cancel();
}

}  // namespace orvo::platform
