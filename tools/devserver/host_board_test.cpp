// The board's bounds: history per metric, metrics per host, hosts, and text lengths.
#include "devserver/host_board.h"

#include <gtest/gtest.h>

namespace orvo::devserver {
namespace {

using Json = nlohmann::json;

Json Push(const std::string& host, const std::vector<std::pair<std::string, double>>& readings,
          const std::string& ts) {
  Json push = {{"hostname", host}, {"metrics", Json::array()}};
  for (const auto& [key, value] : readings) {
    push["metrics"].push_back({{"key", key}, {"value", value}, {"ts", ts}});
  }
  return push;
}

WallTime At(int seconds) {
  return WallTime(std::chrono::seconds(seconds));
}

TEST(HostBoard, HistoryKeepsTheNewestValuesUpToItsBound) {
  HostBoard board(BoardLimits{.history = 3});
  for (int i = 1; i <= 5; ++i) {
    board.Record(Push("h", {{"cpu", double(i)}}, "ts" + std::to_string(i)), At(i));
  }
  board.Read([](const auto& hosts) {
    const MetricHistory& cpu = hosts.at("h").metrics.at("cpu");
    EXPECT_EQ(cpu.values, (std::deque<double>{3, 4, 5}));
    EXPECT_EQ(cpu.latest_value, 5);
    EXPECT_EQ(hosts.at("h").pushes, 5u);
    EXPECT_EQ(hosts.at("h").last_push, At(5));
  });
}

TEST(HostBoard, ReadingsSentAgainWithTheirTimestampDoNotRepeatInTheHistory) {
  // A script push repeats the metrics push's readings with the same timestamps.
  HostBoard board;
  board.Record(Push("h", {{"cpu", 10}}, "t1"), At(1));
  board.Record(Push("h", {{"cpu", 10}, {"script.x", 1}}, "t1"), At(2));
  board.Record(Push("h", {{"cpu", 12}}, "t2"), At(3));
  board.Read([](const auto& hosts) {
    EXPECT_EQ(hosts.at("h").metrics.at("cpu").values, (std::deque<double>{10, 12}));
  });
}

TEST(HostBoard, ANewHostBeyondTheBoundReplacesTheOneHeardFromLongestAgo) {
  HostBoard board(BoardLimits{.max_hosts = 2});
  board.Record(Push("a", {}, "t"), At(10));
  board.Record(Push("b", {}, "t"), At(5));
  board.Record(Push("a", {}, "t"), At(20));
  board.Record(Push("c", {}, "t"), At(30));
  board.Read([](const auto& hosts) {
    ASSERT_EQ(hosts.size(), 2u);
    EXPECT_TRUE(hosts.contains("a"));
    EXPECT_TRUE(hosts.contains("c"));
  });
}

TEST(HostBoard, MetricsBeyondTheBoundAreCountedNotKept) {
  HostBoard board(BoardLimits{.max_metrics_per_host = 2});
  board.Record(Push("h", {{"a", 1}, {"b", 2}, {"c", 3}}, "t1"), At(1));
  board.Record(Push("h", {{"a", 1}, {"d", 4}}, "t2"), At(2));
  board.Read([](const auto& hosts) {
    const HostRecord& host = hosts.at("h");
    EXPECT_EQ(host.metrics.size(), 2u);
    EXPECT_TRUE(host.metrics.contains("a") && host.metrics.contains("b"));
    EXPECT_EQ(host.dropped_metrics, 2u);
  });
}

TEST(HostBoard, LongTextsAreCutAndMalformedReadingsSkipped) {
  HostBoard board(BoardLimits{.max_text_bytes = 8});
  Json push = Push(std::string(1000, 'h'), {{std::string(1000, 'k'), 1}}, "t");
  push["metrics"].push_back("not an object");
  push["metrics"].push_back({{"value", 2}});  // no key
  push["metrics"].push_back({{"key", "text"}, {"value_text", "timeout\xC3\xA9"}, {"ts", "t"}});
  push["metrics"].push_back({{"key", "str"}, {"value", "5"}, {"ts", "t"}});
  board.Record(push, At(1));
  board.Read([](const auto& hosts) {
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts.begin()->first, "hhhhhhhh");
    const HostRecord& host = hosts.begin()->second;
    ASSERT_EQ(host.metrics.size(), 3u);
    EXPECT_TRUE(host.metrics.contains("kkkkkkkk"));
    // Cut inside "é": the stray byte is replaced, not kept.
    EXPECT_EQ(host.metrics.at("text").latest_text, "timeout\xEF\xBF\xBD");
    EXPECT_FALSE(host.metrics.at("text").latest_value.has_value());
    EXPECT_FALSE(host.metrics.at("str").latest_value.has_value()) << "a text is no number";
    EXPECT_TRUE(host.metrics.at("str").values.empty());
  });
}

}  // namespace
}  // namespace orvo::devserver
