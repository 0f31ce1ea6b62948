#include <windows.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/stop.h"

namespace orvo::platform {
namespace {

bool Signalled(WaitHandle handle) {
  return WaitForSingleObject(reinterpret_cast<HANDLE>(handle), 0) == WAIT_OBJECT_0;
}

TEST(StopSource, EventTurnsSignalledOnCancelAndStaysSo) {
  StopSource stop;
  const StopToken token = stop.Token();
  EXPECT_FALSE(token.Cancelled());
  EXPECT_FALSE(Signalled(token.Handle()));
  EXPECT_FALSE(WaitForStop(token, 10));
  stop.Cancel();
  stop.Cancel();  // a second signal changes nothing
  EXPECT_TRUE(token.Cancelled());
  EXPECT_TRUE(Signalled(token.Handle()));
  EXPECT_TRUE(Signalled(token.Handle()));
  EXPECT_TRUE(WaitForStop(token, 60'000));
}

TEST(StopSource, CancelFromAnotherThreadEndsAWaitAtOnce) {
  StopSource stop;
  const auto started = std::chrono::steady_clock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.Cancel();
  });
  EXPECT_TRUE(WaitForStop(stop.Token(), 60'000));
  canceller.join();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

}  // namespace
}  // namespace orvo::platform
