/*
 * Checks ParseDefinitions on whole JSON arrays and, field by field, through ParseOne, which
 * changes one member of a valid entry. The tables pair a JSON value with the field expected from
 * it, so they also fix how texts, booleans, null and fractions are read. In these tables the text
 * "<absent>" stands for a missing member and is not passed on as a value.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "probes/probes.h"

namespace orvo::probes {
namespace {

using nlohmann::json;

// The one definition that `entry` (merged over a valid icmp entry) gives, or nothing.
std::vector<Definition> ParseOne(const json& overrides) {
  // The base entry passes the name and type checks, so a result depends on the override alone and
  // not on the entry being dropped.
  json entry = {{"id", 1}, {"name", "probe one"}, {"probe_type", "icmp"}};
  for (const auto& [key, value] : overrides.items()) {
    if (value.is_string() && value == "<absent>") {
      entry.erase(key);
    } else {
      entry[key] = value;
    }
  }
  return ParseDefinitions(json::array({entry}));
}

TEST(ParseDefinitionsTest, ReadsEveryFieldOfAWellFormedEntry) {
  const auto definitions = ParseDefinitions(json::parse(R"([{
      "id": 42, "name": "Web Front-End", "probe_type": "http", "interval_sec": 30,
      "timeout_sec": 4, "run_pending": true, "config": {"url": "https://example.test/"},
      "unknown": "ignored"}])"));
  ASSERT_EQ(definitions.size(), 1u);
  const Definition& d = definitions[0];
  EXPECT_EQ(d.ID, 42);
  EXPECT_EQ(d.Name, "Web Front-End");
  EXPECT_EQ(d.ProbeType, "http");
  EXPECT_EQ(d.IntervalSec, 30);
  EXPECT_EQ(d.TimeoutSec, 4);
  EXPECT_TRUE(d.RunPending);
  EXPECT_EQ(d.Config, (json{{"url", "https://example.test/"}}));
  // The input has no last run, so the field must still hold its zero time after parsing.
  EXPECT_EQ(d.lastRun, WallTime{});
}

TEST(ParseDefinitionsTest, DropsEntriesWithoutNameOrKnownTypeAndKeepsInputOrder) {
  const auto definitions = ParseDefinitions(json::parse(R"([
      {"id": 1, "name": "kept first", "probe_type": "icmp"},
      "not an object", 7, null, [],
      {"id": 2, "probe_type": "icmp"},
      {"id": 3, "name": "", "probe_type": "icmp"},
      {"id": 4, "name": 12, "probe_type": "icmp"},
      {"id": 5, "name": "tcp", "probe_type": "tcp"},
      {"id": 6, "name": "ping", "probe_type": "ping"},
      {"id": 7, "name": "blank type", "probe_type": " icmp"},
      {"id": 8, "name": "no type"},
      {"id": 9, "name": "upper", "probe_type": "HTTP"},
      {"id": 10, "name": "   ", "probe_type": "Icmp"},
      {"name": "no id", "probe_type": "icmp"},
      {"id": 11, "name": "kept last", "probe_type": "http"}])"));
  std::vector<std::int64_t> ids;
  std::vector<std::string> names;
  for (const auto& d : definitions) {
    ids.push_back(d.ID);
    names.push_back(d.Name);
  }
  // A number as name is text "12"; a name of blanks is kept as it is; no id gives 0.
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 4, 9, 10, 0, 11}));
  EXPECT_EQ(names,
            (std::vector<std::string>{"kept first", "12", "upper", "   ", "no id", "kept last"}));
  // Index 2 is the entry with id 9 and index 3 the one with id 10; their types were written in
  // upper or mixed case.
  EXPECT_EQ(definitions[2].ProbeType, "http");
  EXPECT_EQ(definitions[3].ProbeType, "icmp");
}

TEST(ParseDefinitionsTest, NonArrayGivesNothing) {
  EXPECT_TRUE(ParseDefinitions(json::object()).empty());
  EXPECT_TRUE(ParseDefinitions(json()).empty());
}

TEST(ParseDefinitionsTest, IntervalIsTruncatedAndRaisedToFive) {
  // The interval is cut to a whole number before the limit of 5 applies, so 4.9 passes through 4
  // and 30.7 stays at 30. The text " 60" with a leading blank is not read as sixty and ends at 5.
  const struct {
    json value;
    std::int64_t expected;
  } cases[] = {
      {"<absent>", 5}, {0, 5},     {3, 5},    {"abc", 5},   {4.9, 5},  {30.7, 30},
      {"60", 60},      {" 60", 5}, {-100, 5}, {nullptr, 5}, {true, 5}, {1e300, INT64_MAX},
      {"1e3", 1000},
  };
  for (const auto& c : cases) {
    const auto definitions = ParseOne({{"interval_sec", c.value}});
    // Stops here when the entry was dropped, because reading definitions[0] of an empty vector is
    // undefined.
    ASSERT_EQ(definitions.size(), 1u) << c.value.dump();
    EXPECT_EQ(definitions[0].IntervalSec, c.expected) << c.value.dump();
  }
}

TEST(ParseDefinitionsTest, TimeoutIsTruncatedAndTenWhenNotPositive) {
  // A fraction can fall to the default: 0.5 is cut to 0 and becomes 10, while 1.9 is cut to 1 and
  // stays. There is no upper limit of an hour or less, so 3600 is kept.
  const struct {
    json value;
    std::int64_t expected;
  } cases[] = {
      {"<absent>", 10}, {0, 10}, {-3, 10}, {0.5, 10}, {1.9, 1}, {"7", 7}, {3600, 3600},
  };
  for (const auto& c : cases) {
    const auto definitions = ParseOne({{"timeout_sec", c.value}});
    ASSERT_EQ(definitions.size(), 1u) << c.value.dump();
    EXPECT_EQ(definitions[0].TimeoutSec, c.expected) << c.value.dump();
  }
}

TEST(ParseDefinitionsTest, RunPendingFollowsAsBool) {
  // Text and number differ here: the number 2 is true but the text "2" is false.
  const struct {
    json value;
    bool expected;
  } cases[] = {
      {"TRUE", true}, {"1", true},   {1, true},    {2, true},           {true, true},
      {"yes", false}, {"on", false}, {"2", false}, {"<absent>", false}, {0, false},
  };
  for (const auto& c : cases) {
    const auto definitions = ParseOne({{"run_pending", c.value}});
    ASSERT_EQ(definitions.size(), 1u) << c.value.dump();
    EXPECT_EQ(definitions[0].RunPending, c.expected) << c.value.dump();
  }
}

TEST(ParseDefinitionsTest, IdIsTruncatedAndZeroWhenUnreadable) {
  // Truncation goes toward zero, so -3.5 gives -3, and a value beyond 64 bits stops at the nearest
  // limit. A negative id is kept.
  const struct {
    json value;
    std::int64_t expected;
  } cases[] = {
      {12.9, 12}, {-3.5, -3}, {"77", 77}, {"x", 0}, {nullptr, 0}, {-1e30, INT64_MIN},
  };
  for (const auto& c : cases) {
    const auto definitions = ParseOne({{"id", c.value}});
    ASSERT_EQ(definitions.size(), 1u) << c.value.dump();
    EXPECT_EQ(definitions[0].ID, c.expected) << c.value.dump();
  }
}

TEST(ParseDefinitionsTest, ConfigIsAlwaysAnObject) {
  // Neither a missing config nor a text, array or null reaches Config, so code that looks up
  // members can rely on an object.
  for (const json& config : {json("<absent>"), json("url"), json::array({1}), json()}) {
    const auto definitions = ParseOne({{"config", config}});
    ASSERT_EQ(definitions.size(), 1u);
    EXPECT_EQ(definitions[0].Config, json::object()) << config.dump();
  }
  const auto definitions = ParseOne({{"config", {{"target", "10.0.0.1"}, {"n", {1, 2}}}}});
  ASSERT_EQ(definitions.size(), 1u);
  EXPECT_EQ(definitions[0].Config, (json{{"target", "10.0.0.1"}, {"n", {1, 2}}}));
}

}  // namespace
}  // namespace orvo::probes
