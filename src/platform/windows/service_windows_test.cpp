// The service's pieces that need no service manager: the status for each step and each exit,
// the order they are reported in, and what the controls do to the agent's stop. A service
// started by Wine's own service manager is tested by scripts/windows-service-test.sh.
#include "platform/windows/service_windows.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/signal_watch.h"
#include "platform/stop.h"
#include "platform/windows/signal_watch_windows.h"

namespace orvo::platform {
namespace {

TEST(ServiceStatus, AStoppedServiceCarriesTheAgentsExitStatus) {
  struct Case {
    int exit_status;
    DWORD win32_exit_code;
    DWORD service_specific_exit_code;
  };
  // 0 after "shutdown" (and after -version or -h); 1 after a fatal start-up error; 2 after a
  // command-line error.
  for (const Case& c : {Case{0, NO_ERROR, 0}, Case{1, ERROR_SERVICE_SPECIFIC_ERROR, 1},
                        Case{2, ERROR_SERVICE_SPECIFIC_ERROR, 2}}) {
    SCOPED_TRACE(c.exit_status);
    const SERVICE_STATUS status = StoppedStatus(c.exit_status);
    EXPECT_EQ(status.dwServiceType, DWORD{SERVICE_WIN32_OWN_PROCESS});
    EXPECT_EQ(status.dwCurrentState, DWORD{SERVICE_STOPPED});
    EXPECT_EQ(status.dwWin32ExitCode, c.win32_exit_code);
    EXPECT_EQ(status.dwServiceSpecificExitCode, c.service_specific_exit_code);
    EXPECT_EQ(status.dwControlsAccepted, 0u);
  }
}

TEST(ServiceStatus, OnlyARunningServiceTakesStopAndShutdown) {
  struct Case {
    SERVICE_STATUS status;
    DWORD state;
    DWORD accepted;
  };
  for (const Case& c :
       {Case{StartPendingStatus(), SERVICE_START_PENDING, 0},
        Case{RunningStatus(), SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN},
        Case{StopPendingStatus(3), SERVICE_STOP_PENDING, 0}}) {
    SCOPED_TRACE(c.state);
    EXPECT_EQ(c.status.dwServiceType, DWORD{SERVICE_WIN32_OWN_PROCESS});
    EXPECT_EQ(c.status.dwCurrentState, c.state);
    EXPECT_EQ(c.status.dwControlsAccepted, c.accepted);
    EXPECT_EQ(c.status.dwWin32ExitCode, DWORD{NO_ERROR});
  }
  // A pending state tells the service manager how long to wait and counts its checkpoints.
  EXPECT_GT(StartPendingStatus().dwWaitHint, 0u);
  EXPECT_EQ(StopPendingStatus(3).dwCheckPoint, 3u);
  EXPECT_EQ(StopPendingStatus(3).dwWaitHint, kStopWaitHintMs);
  EXPECT_EQ(RunningStatus().dwWaitHint, 0u);
}

// The statuses a ServiceStatusReport sent, as (state, checkpoint, exit code) triples.
class ReportedStatuses : public ::testing::Test {
 protected:
  struct Sent {
    DWORD state;
    DWORD checkpoint;
    DWORD service_specific;
    bool operator==(const Sent&) const = default;
  };
  friend std::ostream& operator<<(std::ostream& out, const Sent& sent) {
    return out << "{" << sent.state << ", " << sent.checkpoint << ", " << sent.service_specific
               << "}";
  }

  ServiceStatusReport report_{[this](const SERVICE_STATUS& status) {
    sent_.push_back(
        Sent{status.dwCurrentState, status.dwCheckPoint, status.dwServiceSpecificExitCode});
  }};
  std::vector<Sent> sent_;
};

TEST_F(ReportedStatuses, ACleanRunGoesFromStartToStoppedWithCodeZero) {
  report_.Starting();
  report_.Running();
  report_.Stopping();
  report_.Stopping();  // a shutdown after the stop
  report_.Stopped(0);
  EXPECT_EQ(sent_, (std::vector<Sent>{{SERVICE_START_PENDING, 1, 0},
                                      {SERVICE_RUNNING, 0, 0},
                                      {SERVICE_STOP_PENDING, 1, 0},
                                      {SERVICE_STOP_PENDING, 2, 0},
                                      {SERVICE_STOPPED, 0, 0}}));
}

TEST_F(ReportedStatuses, AFatalEndWithoutAStopRequestIsReportedStoppedWithItsCode) {
  report_.Starting();
  report_.Running();
  report_.Stopped(1);
  report_.Stopping();  // a stop that comes too late changes nothing
  report_.Stopped(0);
  EXPECT_EQ(sent_,
            (std::vector<Sent>{
                {SERVICE_START_PENDING, 1, 0}, {SERVICE_RUNNING, 0, 0}, {SERVICE_STOPPED, 0, 1}}));
}

TEST_F(ReportedStatuses, AStopDuringTheStartNeverGoesBackToRunning) {
  report_.Starting();
  report_.Stopping();
  report_.Running();
  report_.Stopped(0);
  EXPECT_EQ(sent_, (std::vector<Sent>{{SERVICE_START_PENDING, 1, 0},
                                      {SERVICE_STOP_PENDING, 1, 0},
                                      {SERVICE_STOPPED, 0, 0}}));
}

// The control handler, called as the dispatcher calls it, with the agent's watch alive.
class ServiceControls : public ReportedStatuses {
 protected:
  DWORD Control(DWORD control) { return OnServiceControl(control, 0, nullptr, &target_); }

  ServiceStopRelay relay_;
  ServiceControlTarget target_{&report_, &relay_};
};

TEST_F(ServiceControls, StopAndShutdownReportTheStopPendingAndCancelTheAgentsStop) {
  for (const DWORD control : {DWORD{SERVICE_CONTROL_STOP}, DWORD{SERVICE_CONTROL_SHUTDOWN}}) {
    SCOPED_TRACE(control);
    sent_.clear();
    StopSource stop;
    SignalWatch watch(stop);
    report_.Running();
    EXPECT_EQ(Control(control), DWORD{NO_ERROR});
    EXPECT_TRUE(stop.Cancelled());
    ASSERT_FALSE(sent_.empty());
    EXPECT_EQ(sent_.back().state, DWORD{SERVICE_STOP_PENDING});
  }
}

TEST_F(ServiceControls, OtherControlsLeaveTheAgentRunning) {
  StopSource stop;
  SignalWatch watch(stop);
  report_.Running();
  sent_.clear();
  EXPECT_EQ(Control(SERVICE_CONTROL_INTERROGATE), DWORD{NO_ERROR});
  for (const DWORD control : {DWORD{SERVICE_CONTROL_PAUSE}, DWORD{SERVICE_CONTROL_CONTINUE},
                              DWORD{SERVICE_CONTROL_PARAMCHANGE}}) {
    EXPECT_EQ(Control(control), DWORD{ERROR_CALL_NOT_IMPLEMENTED}) << control;
  }
  EXPECT_FALSE(stop.Cancelled());
  EXPECT_TRUE(sent_.empty());
}

TEST_F(ServiceControls, AStopBeforeTheAgentMadeItsWatchCancelsTheWatchItMakesLater) {
  report_.Starting();
  EXPECT_EQ(Control(SERVICE_CONTROL_STOP), DWORD{NO_ERROR});
  StopSource stop;
  SignalWatch watch(stop);
  EXPECT_TRUE(stop.Cancelled());
}

TEST(ServiceStopRelay, ARequestEndsWithTheRelay) {
  {
    ServiceStopRelay relay;
    relay.RequestStop();
  }
  StopSource stop;
  SignalWatch watch(stop);
  EXPECT_FALSE(stop.Cancelled());
}

TEST(ServiceStopRelay, AServiceIgnoresTheConsolesLogoffAndStillTakesItsOtherEvents) {
  ServiceStopRelay relay;
  StopSource stop;
  SignalWatch watch(stop);
  // Handled, so no other handler ends the process, and the agent goes on.
  EXPECT_EQ(OnConsoleControl(CTRL_LOGOFF_EVENT), TRUE);
  EXPECT_FALSE(stop.Cancelled());
  EXPECT_EQ(OnConsoleControl(CTRL_C_EVENT), TRUE);
  EXPECT_TRUE(stop.Cancelled());
}

}  // namespace
}  // namespace orvo::platform
