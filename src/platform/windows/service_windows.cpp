#include "platform/windows/service_windows.h"

#include <cstdio>
#include <iostream>
#include <memory>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/service.h"
#include "platform/windows/log_file_windows.h"
#include "platform/windows/os_error_windows.h"

namespace orvo::platform {
namespace {

SERVICE_STATUS BaseStatus(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwWin32ExitCode = NO_ERROR;
  return status;
}

// The folder of the managed directories' rules: what MakeDirs gives C:\orvo-agent when the
// service makes it.
constexpr unsigned kLogDirMode = 0755;

// Everything ServiceMain needs, owned by RunAgentProcess for as long as the dispatcher runs
// (the control handler runs on the dispatcher's thread, so it never outlives this).
struct ServiceRun {
  const std::vector<std::string>& command;
  AgentEntry entry;
  int exit_status = 1;
};

// ServiceMain gets no context from the dispatcher: this is the one place it finds its run,
// set once before the dispatcher starts.
ServiceRun*& CurrentServiceRun() {
  static ServiceRun* run = nullptr;
  return run;
}

void WINAPI ServiceMain(DWORD argc, LPWSTR* argv) {
  ServiceRun& run = *CurrentServiceRun();
  SERVICE_STATUS_HANDLE handle = nullptr;
  ServiceStatusReport report([&handle](const SERVICE_STATUS& status) {
    SERVICE_STATUS sent = status;
    SetServiceStatus(handle, &sent);
  });
  ServiceStopRelay relay;
  ServiceControlTarget target{&report, &relay};
  handle = RegisterServiceCtrlHandlerExW(argc > 0 ? argv[0] : L"", OnServiceControl, &target);
  // Without a handle nothing can be reported: the service manager sees the process end.
  if (handle == nullptr) return;
  report.Starting();

  const std::string log_dir = DirOf(kDefaultConfigPath);
  // A folder that cannot be made shows in the opening of the file below.
  (void)MakeDirs(log_dir, kLogDirMode);
  auto log = LogFile::Open(JoinPath(log_dir, kServiceLogFile));
  if (!log.ok()) {
    // No log to tell why: the status carries the exit status of a fatal start-up error.
    report.Stopped(1);
    return;
  }
  report.Running();
  run.exit_status = run.entry(run.command, log.value()->stream());
  log.value()->stream().flush();
  report.Stopped(run.exit_status);
  // The handler must not be called with `target` gone: once stopped the service manager
  // sends no more controls, and the dispatcher returns.
}

}  // namespace

SERVICE_STATUS StartPendingStatus() {
  SERVICE_STATUS status = BaseStatus(SERVICE_START_PENDING);
  status.dwCheckPoint = 1;
  status.dwWaitHint = 10000;
  return status;
}

SERVICE_STATUS RunningStatus() {
  SERVICE_STATUS status = BaseStatus(SERVICE_RUNNING);
  status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  return status;
}

SERVICE_STATUS StopPendingStatus(DWORD checkpoint) {
  SERVICE_STATUS status = BaseStatus(SERVICE_STOP_PENDING);
  status.dwCheckPoint = checkpoint;
  status.dwWaitHint = kStopWaitHintMs;
  return status;
}

SERVICE_STATUS StoppedStatus(int exit_status) {
  SERVICE_STATUS status = BaseStatus(SERVICE_STOPPED);
  if (exit_status != 0) {
    status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = static_cast<DWORD>(exit_status);
  }
  return status;
}

void ServiceStatusReport::Starting() {
  const std::lock_guard lock(mutex_);
  if (phase_ != Phase::kNew) return;
  phase_ = Phase::kStarting;
  send_(StartPendingStatus());
}

void ServiceStatusReport::Running() {
  const std::lock_guard lock(mutex_);
  if (phase_ != Phase::kNew && phase_ != Phase::kStarting) return;
  phase_ = Phase::kRunning;
  send_(RunningStatus());
}

void ServiceStatusReport::Stopping() {
  const std::lock_guard lock(mutex_);
  if (phase_ == Phase::kStopped) return;
  phase_ = Phase::kStopping;
  send_(StopPendingStatus(++checkpoint_));
}

void ServiceStatusReport::Stopped(int exit_status) {
  const std::lock_guard lock(mutex_);
  if (phase_ == Phase::kStopped) return;
  phase_ = Phase::kStopped;
  send_(StoppedStatus(exit_status));
}

DWORD WINAPI OnServiceControl(DWORD control, DWORD, void*, void* context) {
  auto& target = *static_cast<ServiceControlTarget*>(context);
  switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
      target.report->Stopping();
      target.relay->RequestStop();
      return NO_ERROR;
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

int RunAgentProcess(const std::vector<std::string>& command, AgentEntry entry) {
  ServiceRun run{command, entry};
  CurrentServiceRun() = &run;
  // For a service of its own process the name in the table is not looked at.
  wchar_t name[] = L"";
  const SERVICE_TABLE_ENTRYW table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  const bool as_service = StartServiceCtrlDispatcherW(table) != 0;
  const DWORD error = as_service ? 0 : GetLastError();
  CurrentServiceRun() = nullptr;
  if (as_service) return run.exit_status;
  // The usual case: a console (or any program but the service manager) started the agent.
  if (error == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) return entry(command, std::cerr);
  std::fprintf(stderr, "service dispatcher: %s\n", WindowsErrorText(error).c_str());
  return 1;
}

}  // namespace orvo::platform
