#include <poll.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/stop.h"

namespace orvo::platform {
namespace {

bool Readable(WaitHandle handle) {
  pollfd pfd{static_cast<int>(handle), POLLIN, 0};
  return poll(&pfd, 1, 0) == 1 && (pfd.revents & POLLIN) != 0;
}

TEST(StopSource, HandleTurnsReadableOnCancelAndStaysSo) {
  StopSource stop;
  const StopToken token = stop.Token();
  EXPECT_FALSE(token.Cancelled());
  EXPECT_FALSE(Readable(token.Handle()));
  EXPECT_FALSE(WaitForStop(token, 10));
  stop.Cancel();
  stop.Cancel();  // a second signal changes nothing
  EXPECT_TRUE(token.Cancelled());
  EXPECT_TRUE(Readable(token.Handle()));
  EXPECT_TRUE(Readable(token.Handle()));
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
