#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/curl/curl_handles.h"
#include "platform/curl_wait.h"
#include "platform/http_transport.h"
#include "platform/stop.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class CurlEnvironment : public testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(InitHttp().ok()); }
};
const auto* const kCurlEnvironment =
    testing::AddGlobalTestEnvironment(new CurlEnvironment);  // NOLINT: owned by gtest

// Long enough that a wait cut short cannot be mistaken for a timeout.
constexpr int kLongWaitMs = 60'000;

TEST(CurlWait, StopFromAnotherThreadEndsAWaitAtOnce) {
  const MultiHandle multi(curl_multi_init());
  ASSERT_TRUE(multi);
  StopSource stop;
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(200));
    cancelled_at = Clock::now();
    stop.Cancel();
  });
  const CurlWait wait = WaitForTransfersOrStop(multi.get(), stop.Token(), kLongWaitMs);
  const auto returned_at = Clock::now();
  canceller.join();
  EXPECT_EQ(wait.code, CURLM_OK);
  EXPECT_TRUE(wait.stopped);
  EXPECT_LT(returned_at - cancelled_at, milliseconds(500));
}

TEST(CurlWait, StopBeforeTheWaitEndsItAtOnceAndEveryWaitAfter) {
  const MultiHandle multi(curl_multi_init());
  ASSERT_TRUE(multi);
  StopSource stop;
  stop.Cancel();
  for (int i = 0; i < 3; ++i) {
    const auto started = Clock::now();
    const CurlWait wait = WaitForTransfersOrStop(multi.get(), stop.Token(), kLongWaitMs);
    EXPECT_EQ(wait.code, CURLM_OK);
    EXPECT_TRUE(wait.stopped);
    EXPECT_LT(Clock::now() - started, milliseconds(500));
  }
}

TEST(CurlWait, WithoutAStopTheWaitRunsItsTimeOut) {
  const MultiHandle multi(curl_multi_init());
  ASSERT_TRUE(multi);
  StopSource stop;
  const auto started = Clock::now();
  const CurlWait wait = WaitForTransfersOrStop(multi.get(), stop.Token(), 100);
  EXPECT_EQ(wait.code, CURLM_OK);
  EXPECT_FALSE(wait.stopped);
  EXPECT_GE(Clock::now() - started, milliseconds(90));
}

TEST(StopWake, CancelWakesEachLiveRegistrationOnceAndNoneAfterItsEnd) {
  StopSource stop;
  std::atomic<int> kept_wakes{0};
  std::atomic<int> ended_wakes{0};
  const StopWake kept(stop.Token(), [&] { ++kept_wakes; });
  {
    const StopWake ended(stop.Token(), [&] { ++ended_wakes; });
  }
  stop.Cancel();
  stop.Cancel();  // the second cancel changes nothing
  EXPECT_EQ(kept_wakes.load(), 1);
  EXPECT_EQ(ended_wakes.load(), 0);
}

// A waiter registers, then checks the flag: whichever side comes first, the waiter learns of
// the stop, either from the flag or from its wake.
TEST(StopWake, NoCancelIsMissedBetweenRegisteringAndChecking) {
  for (int round = 0; round < 200; ++round) {
    StopSource stop;
    std::atomic<bool> woken{false};
    std::thread canceller([&] { stop.Cancel(); });
    bool seen = false;
    {
      const StopWake wake(stop.Token(), [&] { woken = true; });
      seen = stop.Token().Cancelled();
      canceller.join();
    }
    EXPECT_TRUE(seen || woken.load()) << "round " << round;
  }
}

}  // namespace
}  // namespace orvo::platform
