// The console control handler, called as Windows calls it: on a thread of its own. Under Wine a
// test program has no console to raise events in, and SIGINT reaches a Wine process as
// CTRL_C_EVENT only from outside it, so the handler is called directly here.
#include "platform/windows/signal_watch_windows.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "platform/signal_watch.h"
#include "platform/stop.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::future<BOOL> RaiseOnItsOwnThread(DWORD event) {
  return std::async(std::launch::async, [event] { return OnConsoleControl(event); });
}

TEST(SignalWatch, InterruptAndBreakCancelTheStopAndLetTheProcessGoOn) {
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}}) {
    SCOPED_TRACE(event);
    StopSource stop;
    SignalWatch watch(stop);
    EXPECT_FALSE(stop.Cancelled());
    auto handled = RaiseOnItsOwnThread(event);
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(handled.get(), TRUE);
    EXPECT_TRUE(stop.Cancelled());
    EXPECT_TRUE(WaitForStop(stop.Token(), 0));
    // A second event while stopping changes nothing.
    EXPECT_EQ(OnConsoleControl(event), TRUE);
    EXPECT_TRUE(stop.Cancelled());
  }
}

TEST(SignalWatch, CloseLogoffAndShutdownHoldTheProcessUntilTheWatchEnds) {
  for (const DWORD event :
       {DWORD{CTRL_CLOSE_EVENT}, DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
    SCOPED_TRACE(event);
    StopSource stop;
    auto watch = std::make_unique<SignalWatch>(stop);
    auto handled = RaiseOnItsOwnThread(event);
    EXPECT_TRUE(WaitForStop(stop.Token(), 5'000));
    // A second event while the first one waits is harmless too.
    auto again = RaiseOnItsOwnThread(event);
    // While the watch lives, returning would let Windows end the process mid-shutdown.
    EXPECT_EQ(handled.wait_for(milliseconds(300)), std::future_status::timeout);
    const auto ended = steady_clock::now();
    watch.reset();
    ASSERT_EQ(handled.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    ASSERT_EQ(again.wait_for(std::chrono::seconds(2)), std::future_status::ready);
    EXPECT_LT(steady_clock::now() - ended, kConsoleCloseGrace / 2);
    EXPECT_EQ(handled.get(), TRUE);
    EXPECT_EQ(again.get(), TRUE);
  }
}

TEST(SignalWatch, CloseReturnsAfterTheGraceWhenTheWatchOutlivesIt) {
  StopSource stop;
  SignalWatch watch(stop);
  const auto raised = steady_clock::now();
  auto handled = RaiseOnItsOwnThread(CTRL_CLOSE_EVENT);
  ASSERT_EQ(handled.wait_for(kConsoleCloseGrace * 3), std::future_status::ready);
  const auto waited = steady_clock::now() - raised;
  EXPECT_EQ(handled.get(), TRUE);
  EXPECT_TRUE(stop.Cancelled());
  EXPECT_GE(waited, kConsoleCloseGrace - milliseconds(50));
}

TEST(SignalWatch, WithoutALiveWatchEventsGoToTheNextHandler) {
  StopSource stop;
  { SignalWatch watch(stop); }
  for (const DWORD event : {DWORD{CTRL_C_EVENT}, DWORD{CTRL_BREAK_EVENT}, DWORD{CTRL_CLOSE_EVENT},
                            DWORD{CTRL_LOGOFF_EVENT}, DWORD{CTRL_SHUTDOWN_EVENT}}) {
    const auto raised = steady_clock::now();
    EXPECT_EQ(OnConsoleControl(event), FALSE) << event;
    EXPECT_LT(steady_clock::now() - raised, kConsoleCloseGrace / 2) << event;
  }
  EXPECT_FALSE(stop.Cancelled());
}

TEST(SignalWatch, AnUnknownEventIsNotTaken) {
  StopSource stop;
  SignalWatch watch(stop);
  EXPECT_EQ(OnConsoleControl(3), FALSE);  // 3 and 4 are unused event numbers
  EXPECT_EQ(OnConsoleControl(4), FALSE);
  EXPECT_FALSE(stop.Cancelled());
}

}  // namespace
}  // namespace orvo::platform
