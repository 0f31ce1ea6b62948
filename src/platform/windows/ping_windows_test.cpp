#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/ping.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using testing::ElementsAre;

TEST(WindowsPing, SendsOneEchoRequestWaitingTheTimeoutInMilliseconds) {
  const struct {
    milliseconds timeout;
    const char* wait;
  } cases[] = {{milliseconds(5000), "5000"},
               {milliseconds(1500), "1500"},
               {milliseconds(1), "1"},
               {milliseconds(0), "1"},
               {milliseconds(-3), "1"}};
  for (const auto& c : cases) {
    const PingCommand command = OneEchoRequest("10.0.0.9", c.timeout);
    EXPECT_THAT(command.argv, ElementsAre("ping", "-n", "1", "-w", c.wait, "10.0.0.9"));
    EXPECT_EQ(command.reply_wait.count(), std::stoll(c.wait));
  }
}

// Outputs of Windows' own ping. Wine's ping never shows the router's answer, so these are the
// only way to see that case.
TEST(WindowsPing, OnlyAReplyFromTheTargetCountsAsOne) {
  const struct {
    const char* output;
    bool reply;
  } cases[] = {
      {"\r\nPinging 10.0.0.9 with 32 bytes of data:\r\n"
       "Reply from 10.0.0.9: bytes=32 time=12ms TTL=117\r\n\r\n"
       "Ping statistics for 10.0.0.9:\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n",
       true},
      // IPv6 replies carry no TTL field.
      {"Reply from ::1: time<1ms \r\n", true},
      {"Reply from 2001:db8::9: time=3ms \r\n", true},
      {"Antwort von 10.0.0.9: Bytes=32 Zeit=12ms TTL=117\r\n", true},
      // A router's answer: status 0, "Received = 1", but no reply from the target.
      {"\r\nPinging 10.0.0.9 with 32 bytes of data:\r\n"
       "Reply from 192.168.1.1: Destination host unreachable.\r\n\r\n"
       "Ping statistics for 10.0.0.9:\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n",
       false},
      {"\r\nPinging 10.0.0.9 with 32 bytes of data:\r\nRequest timed out.\r\n", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(PingOutputShowsReply(c.output), c.reply) << c.output;
}

}  // namespace
}  // namespace orvo::platform
