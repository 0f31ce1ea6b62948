#include "scripts/scripts.h"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/time_text.h"
#include "base/unicode.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "scripts/script_fixtures_test.h"
#include "testing/fake_clock.h"
#include "testing/fake_process_runner.h"
#include "testing/temp_dir.h"
#include "testing/vectors.h"

namespace orvo::scripts {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ElementsAre;

using testkit::FakeProcessRunner;

// ---------------------------------------------------------------------------------------------
// parseScripts

TEST(ParseScripts, ReadsEachMemberByItsJsonType) {
  const nlohmann::json elements = nlohmann::json::parse(R"([
    {"name": "load", "command": "cat /proc/loadavg", "interval_sec": 60, "timeout_sec": 5,
     "output_type": "number", "run_now": true, "extra": 1},
    {"name": 7, "command": ["ls"], "interval_sec": "60", "timeout_sec": null,
     "output_type": false, "run_now": "true"},
    {"interval_sec": 2.9, "timeout_sec": -0.5, "run_now": 1},
    {"interval_sec": -7.9, "timeout_sec": 1e30},
    {"interval_sec": -1e300, "timeout_sec": 18446744073709551615}
  ])");
  const std::vector<RemoteScript> scripts = parseScripts(elements);
  ASSERT_EQ(scripts.size(), 5u);

  EXPECT_EQ(scripts[0].Name, "load");
  EXPECT_EQ(scripts[0].Command, "cat /proc/loadavg");
  EXPECT_EQ(scripts[0].IntervalSec, 60);
  EXPECT_EQ(scripts[0].TimeoutSec, 5);
  EXPECT_EQ(scripts[0].OutputType, "number");
  EXPECT_TRUE(scripts[0].RunNow);

  // Wrong types count as missing, a number in quotes included.
  EXPECT_EQ(scripts[1].Name, "");
  EXPECT_EQ(scripts[1].Command, "");
  EXPECT_EQ(scripts[1].IntervalSec, 0);
  EXPECT_EQ(scripts[1].TimeoutSec, 0);
  EXPECT_EQ(scripts[1].OutputType, "");
  EXPECT_FALSE(scripts[1].RunNow);

  // Truncation toward zero, and numbers beyond int64 held at its ends.
  EXPECT_EQ(scripts[2].IntervalSec, 2);
  EXPECT_EQ(scripts[2].TimeoutSec, 0);
  EXPECT_FALSE(scripts[2].RunNow);
  EXPECT_EQ(scripts[3].IntervalSec, -7);
  EXPECT_EQ(scripts[3].TimeoutSec, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(scripts[4].IntervalSec, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(scripts[4].TimeoutSec, std::numeric_limits<std::int64_t>::max());
}

TEST(ParseScripts, SkipsOnlyElementsThatAreNotObjectsAndKeepsTheOrder) {
  const nlohmann::json elements = nlohmann::json::parse(
      R"([null, {"name": "a"}, 5, "b", [{"name": "inner"}], true, {}, {"name": "c"}])");
  const std::vector<RemoteScript> scripts = parseScripts(elements);
  std::vector<std::string> names;
  for (const auto& script : scripts) names.push_back(script.Name);
  EXPECT_THAT(names, ElementsAre("a", "", "c"));  // an empty object is still a script

  for (const char* not_array : {R"({"name": "a"})", "null", R"("scripts")", "[]"}) {
    EXPECT_TRUE(parseScripts(nlohmann::json::parse(not_array)).empty()) << not_array;
  }
}

// ---------------------------------------------------------------------------------------------
// shouldRun

TEST(ShouldRun, FollowsRunNowCommandIntervalAndLastRun) {
  const WallTime now{seconds(1'700'000'000)};
  const std::map<std::string, WallTime> last = {{"seen", now - seconds(60)},
                                                {"future", now + seconds(3600)}};
  struct Case {
    const char* what;
    RemoteScript script;
    bool due;
  };
  const Case cases[] = {
      {"run_now ignores the interval", Script("seen", "x", 0, true), true},
      {"run_now ignores a recent run", Script("seen", "x", 3600, true), true},
      {"run_now with no command", Script("n", "", 60, true), false},
      {"no command", Script("n", "", 60), false},
      {"blank command is not empty", Script("n", "  ", 60), true},
      {"zero interval", Script("n", "x", 0), false},
      {"negative interval", Script("n", "x", -60), false},
      {"never ran", Script("n", "x", 60), true},
      {"interval just reached", Script("seen", "x", 60), true},
      {"interval not reached", Script("seen", "x", 61), false},
      {"clock set back", Script("future", "x", 60), false},
      {"huge interval does not overflow", Script("seen", "x", INT64_MAX), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.script.shouldRun(now, last), c.due) << c.what;

  const RemoteScript fractional = Script("seen", "x", 60);
  EXPECT_FALSE(fractional.shouldRun(now - milliseconds(1), last));
}

// ---------------------------------------------------------------------------------------------
// Collect and runCommand with a fake process runner

class CollectTest : public testing::Test {
 protected:
  orvo::testkit::FakeClock clock_;
  FakeProcessRunner processes_;
  Runner runner_ = NewRunner(processes_, clock_);
};

TEST_F(CollectTest, IntervalCountsFromTheLastSuccessfulRun) {
  const std::vector<RemoteScript> scripts = {Script("up", "uptime", 60)};
  EXPECT_EQ(runner_.Collect(scripts).results.size(), 1u);  // first appearance runs at once
  clock_.Advance(seconds(59));
  EXPECT_TRUE(runner_.Collect(scripts).results.empty());
  clock_.Advance(seconds(1));
  EXPECT_EQ(runner_.Collect(scripts).results.size(), 1u);
  EXPECT_EQ(runner_.lastRunByName().at("up"), clock_.Now());
}

TEST_F(CollectTest, FailedScriptStaysDueAndKeepsItsOldEntry) {
  const std::vector<RemoteScript> scripts = {Script("flaky", "check", 3600)};
  runner_.Collect(scripts);
  const WallTime first = clock_.Now();
  clock_.Advance(seconds(3600));
  processes_.answer = FakeProcessRunner::Exited(2, "");
  const Collection failed = runner_.Collect(scripts);
  ASSERT_EQ(failed.results.size(), 1u);
  EXPECT_FALSE(failed.results[0].OK);
  EXPECT_EQ(failed.results[0].Error, "exit status 2");
  EXPECT_TRUE(failed.readings.empty());
  EXPECT_EQ(runner_.lastRunByName().at("flaky"), first);

  clock_.Advance(seconds(1));  // far short of the interval since the failure
  EXPECT_EQ(runner_.Collect(scripts).results.size(), 1u);
  processes_.answer = FakeProcessRunner::Exited(0, "5");
  clock_.Advance(seconds(1));
  EXPECT_EQ(runner_.Collect(scripts).readings.size(), 1u);
  clock_.Advance(seconds(1));
  EXPECT_TRUE(runner_.Collect(scripts).results.empty());
}

TEST_F(CollectTest, SecondScriptOfTheSameNameIsJudgedAgainstTheFreshEntry) {
  const Collection plain =
      runner_.Collect({Script("dup", "first", 60), Script("dup", "second", 60)});
  EXPECT_THAT(Names(plain.results), ElementsAre("dup"));
  ASSERT_EQ(processes_.specs.size(), 1u);
  EXPECT_EQ(processes_.specs[0].argv.back(), "first");

  clock_.Advance(seconds(60));
  const Collection forced =
      runner_.Collect({Script("dup", "first", 60), Script("dup", "second", 60, true)});
  EXPECT_THAT(Names(forced.results), ElementsAre("dup", "dup"));
}

TEST_F(CollectTest, ReadingsCarryTheInstantTheCallBegan) {
  const WallTime start = clock_.Now();
  processes_.during_run = [this] { clock_.Advance(std::chrono::minutes(10)); };
  processes_.outputs = {"1", "not a number", "hello"};
  RemoteScript text = Script("disk check", "df", 60);
  text.OutputType = "text";
  const Collection collection =
      runner_.Collect({Script("a.b", "one", 60), Script("bad", "two", 60), text,
                       Script("", "four", 60), Script("idle", "five", 0)});

  EXPECT_THAT(Names(collection.results), ElementsAre("a.b", "bad", "disk check", ""));
  EXPECT_EQ(collection.results[1].Error, "output is not numeric");
  ASSERT_EQ(collection.readings.size(), 3u);
  EXPECT_EQ(collection.readings[0].Key, "custom.a.b");
  EXPECT_EQ(collection.readings[0].Value, 1.0);
  EXPECT_EQ(collection.readings[0].ValueText, "");
  EXPECT_EQ(collection.readings[1].Key, "custom.disk check");
  EXPECT_EQ(collection.readings[1].Value, std::nullopt);
  EXPECT_EQ(collection.readings[1].ValueText, "hello");
  EXPECT_EQ(collection.readings[2].Key, "custom.");
  for (const auto& reading : collection.readings) EXPECT_EQ(reading.TS, UtcTimestamp(start));
  EXPECT_EQ(runner_.lastRunByName().at("disk check"), start);
  EXPECT_EQ(runner_.lastRunByName().count("bad"), 0u);
}

TEST_F(CollectTest, EachRunGetsItsDeadlineNoStopTokenAndTheOutputCap) {
  struct Case {
    std::int64_t timeout_sec;
    milliseconds expected;
  };
  const Case cases[] = {
      {0, seconds(30)},
      {-3, seconds(30)},
      {7, seconds(7)},
      {INT64_MAX, milliseconds(INT64_MAX / 1000 * 1000)},
  };
  for (const Case& c : cases) {
    RemoteScript script = Script("s", "x", 0, true);
    script.TimeoutSec = c.timeout_sec;
    runner_.Collect({script});
    ASSERT_FALSE(processes_.specs.empty());
    const platform::ProcessSpec& spec = processes_.specs.back();
    EXPECT_EQ(spec.timeout, c.expected) << c.timeout_sec;
    EXPECT_FALSE(spec.stop.has_value());
    EXPECT_FALSE(spec.merge_stderr);
    EXPECT_EQ(spec.max_output, kMaxScriptOutput);
  }
}

TEST_F(CollectTest, ChoosesTheScriptHostOrTheCommandInterpreter) {
  // The two command lines themselves are the platform's (its tests pin them); what is chosen
  // here is which one a command gets.
  auto with = [](std::span<const char* const> prefix, const std::string& last) {
    std::vector<std::string> argv(prefix.begin(), prefix.end());
    argv.push_back(last);
    return argv;
  };
  auto host = [&](const std::string& path) { return with(platform::kScriptHostArgv, path); };
  auto shell = [&](const std::string& command) { return with(platform::kShellArgv, command); };
  struct Case {
    std::string command;
    std::vector<std::string> argv;
  };
  const Case cases[] = {
      {"/opt/check.ps1", host("/opt/check.ps1")},
      {"  /opt/Check.PS1 \n", host("/opt/Check.PS1")},
      {"./run me.Ps1", host("./run me.Ps1")},
      {"powershell -File /opt/check.ps1", shell("powershell -File /opt/check.ps1")},
      {"/opt/PowerShell/check.ps1", shell("/opt/PowerShell/check.ps1")},
      {"check.ps1.bak", shell("check.ps1.bak")},
      {"  echo hi  ", shell("  echo hi  ")},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(runner_.runCommand(c.command, 5, "text").ok());
    ASSERT_FALSE(processes_.specs.empty());
    EXPECT_EQ(processes_.specs.back().argv, c.argv) << c.command;
  }
}

TEST_F(CollectTest, OutputBecomesATextOrANumberByItsType) {
  struct Case {
    const char* type;
    const char* output;
    std::optional<double> number;
    std::optional<std::string> text;
    const char* error;
  };
  const Case cases[] = {
      {"text", "  hello\tworld \r\n", {}, "hello\tworld", nullptr},
      {" TEXT ", "x", {}, "x", nullptr},
      {"json", " {not json ", {}, "{not json", nullptr},
      {"Json", "[1]", {}, "[1]", nullptr},
      {"number", "42\n", 42.0, {}, nullptr},
      {"float", "-1.5e3", -1500.0, {}, nullptr},
      {"", "0x1p-2", 0.25, {}, nullptr},
      {"anything", "1_000", 1000.0, {}, nullptr},
      {"", "42 %", {}, {}, "output is not numeric"},
      {"", "1,5", {}, {}, "output is not numeric"},
      {"", "1e400", {}, {}, "output is not numeric"},
      {"", "inf", {}, {}, "output is not numeric"},
      {"", "-Infinity", {}, {}, "output is not numeric"},
      {"", "NaN", {}, {}, "output is not numeric"},
      {"", " \n\t", {}, {}, "empty script output"},
      {"text", "", {}, {}, "empty script output"},
      {"text", "\u3000\u0085", {}, {}, "empty script output"},  // Unicode white space
  };
  for (const Case& c : cases) {
    processes_.answer = FakeProcessRunner::Exited(0, c.output);
    const Result<ScriptValue> value = runner_.runCommand("cmd", 5, c.type);
    const std::string label = std::string(c.type) + " / " + c.output;
    if (c.error != nullptr) {
      ASSERT_FALSE(value.ok()) << label;
      EXPECT_EQ(value.error().message, c.error) << label;
      continue;
    }
    ASSERT_TRUE(value.ok()) << label << ": " << value.error().message;
    if (c.number) {
      ASSERT_TRUE(std::holds_alternative<double>(*value)) << label;
      EXPECT_EQ(std::get<double>(*value), *c.number) << label;
    } else {
      ASSERT_TRUE(std::holds_alternative<std::string>(*value)) << label;
      EXPECT_EQ(std::get<std::string>(*value), *c.text) << label;
    }
  }
}

TEST_F(CollectTest, NumericOutputParsesAsGoAfterTrimming) {
  const nlohmann::json vectors = orvo::testkit::LoadVectors("parse_float.json");
  for (const nlohmann::json& c : vectors["cases"]) {
    const std::string input = c["input"].get<std::string>();
    const nlohmann::json& expected = c.contains("after_trim") ? c["after_trim"] : c;
    processes_.answer = FakeProcessRunner::Exited(0, input);
    const Result<ScriptValue> value = runner_.runCommand("cmd", 5, "");
    const std::string label = "case " + std::to_string(c["id"].get<int>()) + " \"" + input + "\"";

    const bool finite_number = expected["ok"].get<bool>() && expected["value"].is_number();
    if (unicode::TrimSpace(input).empty()) {
      ASSERT_FALSE(value.ok()) << label;
      EXPECT_EQ(value.error().message, "empty script output") << label;
    } else if (!finite_number) {
      ASSERT_FALSE(value.ok()) << label;
      EXPECT_EQ(value.error().message, "output is not numeric") << label;
    } else {
      ASSERT_TRUE(value.ok()) << label << ": " << value.error().message;
      const double number = std::get<double>(*value);
      std::uint64_t bits;
      std::memcpy(&bits, &number, sizeof bits);
      EXPECT_EQ(bits, std::stoull(expected["value_bits"].get<std::string>(), nullptr, 16)) << label;
    }
  }
}

TEST_F(CollectTest, FailedRunReportsTheRunnersTextBeforeLookingAtTheOutput) {
  platform::ProcessResult killed;
  killed.term_signal = 9;
  killed.timed_out = true;
  killed.output = "42";
  platform::ProcessResult not_started;
  not_started.start_error = "exec: \"pwsh\": executable file not found in $PATH";
  platform::ProcessResult too_much = FakeProcessRunner::Exited(0, "42");
  too_much.output_exceeded = true;
  platform::ProcessResult too_much_and_failed = FakeProcessRunner::Exited(3, "42");
  too_much_and_failed.output_exceeded = true;

  struct Case {
    platform::ProcessResult answer;
    std::string error;  // the runner's own text (as the platform words it) unless given
  };
  const Case cases[] = {
      {FakeProcessRunner::Exited(1, "42"), ""},
      {killed, ""},
      {not_started, ""},
      {too_much, "script output exceeds 16777216 bytes"},
      {too_much_and_failed, ""},
  };
  for (const Case& c : cases) {
    processes_.answer = c.answer;
    const std::string want = c.error.empty() ? c.answer.ErrorText() : c.error;
    ASSERT_FALSE(want.empty());
    const Result<ScriptValue> value = runner_.runCommand("cmd", 5, "text");
    ASSERT_FALSE(value.ok()) << want;
    EXPECT_EQ(value.error().message, want);
  }
}

// ---------------------------------------------------------------------------------------------
// file_hash

class FileHashTest : public CollectTest {
 protected:
  testkit::TempDir scratch_{"orvo-hash"};
  const std::string dir_ = scratch_.path();
};

// "open PATH: " and the system's text for a file that is not there, as the platform reads it.
std::string MissingFileText(const std::string& path) {
  const Result<std::string> read = platform::ReadFile(path);
  return read.ok() ? "read " + path : read.error().message;
}

TEST_F(FileHashTest, HashesTheTrimmedPathWithoutStartingAProcess) {
  std::ofstream(dir_ + "/abc") << "abc";
  std::ofstream(dir_ + "/empty");
  struct Case {
    std::string command;
    const char* type;
    std::string result;
  };
  const Case cases[] = {
      {dir_ + "/abc", "file_hash",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"  " + dir_ + "/abc \n", " File_Hash ",
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {dir_ + "/empty", "file_hash",
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {dir_ + "/missing", "file_hash", MissingFileText(dir_ + "/missing")},
      {" \t ", "file_hash", "empty file path"},
      {"", "file_hash", "empty file path"},
  };
  for (const Case& c : cases) {
    const Result<ScriptValue> value = runner_.runCommand(c.command, 5, c.type);
    const std::string text = value.ok() ? std::get<std::string>(*value) : value.error().message;
    EXPECT_EQ(text, c.result) << c.command;
  }
  EXPECT_TRUE(processes_.specs.empty());

  RemoteScript script = Script("conf", dir_ + "/abc", 60);
  script.OutputType = "file_hash";
  const Collection collection = runner_.Collect({script});
  ASSERT_EQ(collection.readings.size(), 1u);
  EXPECT_EQ(collection.readings[0].ValueText, cases[0].result);
  EXPECT_FALSE(collection.readings[0].Value.has_value());
}

TEST_F(FileHashTest, PathWithANulByteIsRefusedAsGoOpensIt) {
  // The system reads a path only up to a NUL byte: each of these would otherwise hash "abc"
  // (or look at the directory, or at no path at all) instead of the file the server named.
  std::ofstream(dir_ + "/abc") << "abc";
  using namespace std::string_literals;
  for (const std::string& path : {dir_ + "/abc\0junk"s, dir_ + "/abc\0"s, dir_ + "/\0abc"s,
                                  "\0"s + dir_ + "/abc", " " + dir_ + "/abc\0\n"s}) {
    const Result<ScriptValue> value = runner_.runCommand(path, 5, "file_hash");
    const std::string text = value.ok() ? std::get<std::string>(*value) : value.error().message;
    const std::string trimmed(unicode::TrimSpace(path));
    EXPECT_EQ(text, "open " + trimmed + ": invalid argument") << trimmed.size() << " bytes";
  }
  EXPECT_TRUE(processes_.specs.empty());
}

}  // namespace
}  // namespace orvo::scripts
