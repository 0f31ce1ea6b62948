// Scripts run as real processes through the Linux shell.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "scripts/script_fixtures_test.h"
#include "scripts/scripts.h"
#include "testing/environment.h"
#include "testing/fake_clock.h"
#include "testing/temp_dir.h"

namespace orvo::scripts {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::ElementsAre;

class RealScriptsTest : public testing::Test {
 protected:
  std::string RunText(const std::string& command, std::int64_t timeout = 30,
                      const std::string& type = "text") {
    const Result<ScriptValue> value = runner_.runCommand(command, timeout, type);
    if (!value.ok()) return "error: " + value.error().message;
    if (const double* number = std::get_if<double>(&*value))
      return "number: " + std::to_string(*number);
    return std::get<std::string>(*value);
  }

  orvo::testkit::FakeClock clock_;
  std::unique_ptr<platform::ProcessRunner> processes_ = platform::MakeProcessRunner();
  Runner runner_ = NewRunner(*processes_, clock_);
  testkit::TempDir scratch_{"orvo-scripts"};
  const std::string dir_ = scratch_.path();
};

TEST_F(RealScriptsTest, OutputsOfRealCommands) {
  struct Case {
    const char* command;
    const char* type;
    std::string result;
  };
  const Case cases[] = {
      {"echo 42", "number", "number: 42.000000"},
      {"echo oops >&2; echo 7", "", "number: 7.000000"},  // standard error is not output
      {"printf '  disk ok \\n\\n'", "text", "disk ok"},
      {"printf '{\"a\": 1}'", "json", "{\"a\": 1}"},
      {"true", "text", "error: empty script output"},
      {"echo 5; exit 3", "number", "error: exit status 3"},
      {"echo half", "number", "error: output is not numeric"},
      {"kill -TERM $$", "text", "error: signal: terminated"},
      {"read line; echo \"[$line]\"", "text", "[]"},  // standard input is empty
  };
  for (const Case& c : cases) EXPECT_EQ(RunText(c.command, 30, c.type), c.result) << c.command;
}

TEST_F(RealScriptsTest, DeadlineKillsALongScript) {
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(RunText("echo 1; sleep 30", 1), "error: signal: killed");
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_GE(took, milliseconds(1000));
  EXPECT_LT(took, seconds(10));
}

TEST_F(RealScriptsTest, OutputBeyondSixteenMebibytesFailsTheRun) {
  EXPECT_EQ(RunText("head -c 16777217 /dev/zero | tr '\\000' a"),
            "error: script output exceeds 16777216 bytes");
  const std::string exact = RunText("head -c 16777216 /dev/zero | tr '\\000' a");
  EXPECT_EQ(exact.size(), 16777216u);
  EXPECT_EQ(exact.find_first_not_of('a'), std::string::npos);
}

TEST_F(RealScriptsTest, CollectRunsRealScriptsInOrder) {
  RemoteScript text = Script("host name", "echo   web-1  ", 0, true);
  text.OutputType = "text";
  const Collection collection =
      runner_.Collect({Script("answer", "expr 40 + 2", 60), Script("broken", "exit 4", 60), text});
  EXPECT_THAT(Names(collection.results), ElementsAre("answer", "broken", "host name"));
  EXPECT_EQ(collection.results[1].Error, "exit status 4");
  ASSERT_EQ(collection.readings.size(), 2u);
  EXPECT_EQ(collection.readings[0].Value, 42.0);
  EXPECT_EQ(collection.readings[1].Key, "custom.host name");
  EXPECT_EQ(collection.readings[1].ValueText, "web-1");
}

TEST_F(RealScriptsTest, Ps1ScriptWithoutTheScriptHostOnThePath) {
  const testkit::ScopedEnvironmentVariable path("PATH", dir_);
  EXPECT_EQ(RunText(" /opt/checks/disk.ps1 "),
            "error: exec: \"pwsh\": executable file not found in $PATH");
}

TEST_F(RealScriptsTest, Ps1ScriptRunsThroughTheScriptHostOnThePath) {
  const std::string host = dir_ + "/pwsh";
  std::ofstream(host) << "#!/bin/sh\nfor a in \"$@\"; do echo \"<$a>\"; done\n";
  std::filesystem::permissions(host, std::filesystem::perms::owner_all);
  const testkit::ScopedEnvironmentVariable path("PATH", dir_ + ":/usr/bin:/bin");
  EXPECT_EQ(RunText("  /opt/My Checks/Disk.PS1\n"),
            "<-NoProfile>\n<-NonInteractive>\n<-ExecutionPolicy>\n<Bypass>\n<-File>\n"
            "</opt/My Checks/Disk.PS1>");
  // Naming the host itself keeps the command with the interpreter, which has no "powershell".
  EXPECT_EQ(RunText("powershell -File /opt/x.ps1"), "error: exit status 127");
}

}  // namespace
}  // namespace orvo::scripts
