// The agent as a Windows service: the statuses it reports to the service manager and its
// control handler, open to their tests. RunAgentProcess (platform/service.h) puts them together.
#pragma once

#include <windows.h>

#include <functional>
#include <mutex>

#include "platform/windows/signal_watch_windows.h"

namespace orvo::platform {

// The log file of the service: beside the default configuration (C:\orvo-agent\config.yaml),
// whichever configuration the command line names, so operators find it in one place.
inline constexpr char kServiceLogFile[] = "orvo-agent.log";

// How long the service manager is told to wait for the stop: the agent abandons an exchange,
// a ping, a probe or a script at once when stopped, so this covers the end of the loop.
inline constexpr DWORD kStopWaitHintMs = 20000;

// The status the service manager is told at each step. Stop and shutdown are accepted only
// while running; a start-up that ends in a stop request still ends through the stop pending.
SERVICE_STATUS StartPendingStatus();
SERVICE_STATUS RunningStatus();
SERVICE_STATUS StopPendingStatus(DWORD checkpoint);
// 0: a clean end (NO_ERROR). Any other exit status: ERROR_SERVICE_SPECIFIC_ERROR, and the
// status itself as the service-specific code, so "sc query" shows why the agent ended.
SERVICE_STATUS StoppedStatus(int exit_status);

// Hands the statuses to `send` (SetServiceStatus) in an order the service manager accepts,
// from the service's thread and the control handler's alike: nothing goes back to running
// once a stop was asked for, and nothing follows the stopped status. Each stop pending counts
// its checkpoint up.
class ServiceStatusReport {
 public:
  using Send = std::function<void(const SERVICE_STATUS&)>;
  explicit ServiceStatusReport(Send send) : send_(std::move(send)) {}

  void Starting();
  void Running();
  void Stopping();
  void Stopped(int exit_status);

 private:
  enum class Phase { kNew, kStarting, kRunning, kStopping, kStopped };

  Send send_;
  std::mutex mutex_;
  Phase phase_ = Phase::kNew;
  DWORD checkpoint_ = 0;
};

// What the control handler acts on.
struct ServiceControlTarget {
  ServiceStatusReport* report;
  ServiceStopRelay* relay;
};

// The handler given to RegisterServiceCtrlHandlerExW, its context a ServiceControlTarget:
// stop and shutdown report the stop pending and cancel the agent's stop (its loop then ends,
// logs "shutdown" and the entry returns); interrogate is answered (NO_ERROR, the service
// manager keeps the last status); anything else is not implemented.
DWORD WINAPI OnServiceControl(DWORD control, DWORD event_type, void* event_data, void* context);

}  // namespace orvo::platform
