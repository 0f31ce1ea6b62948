#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unicode.h"
#include "platform/process.h"
#include "platform/stop.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"
#include "testing/vectors.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// The helper program built beside this test program (fixtures/child_fixture_windows.cpp).
std::string FixturePath() {
  wchar_t self[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  path.resize(path.find_last_of(L'\\') + 1);
  return Narrow(path + L"child_fixture.exe");
}

ProcessResult RunFixture(std::vector<std::string> arguments, ProcessSpec spec = {}) {
  spec.argv = {FixturePath()};
  spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
  return MakeProcessRunner()->Run(spec);
}

ProcessResult RunArgv(std::vector<std::string> argv, milliseconds timeout = milliseconds(30000)) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = timeout;
  return MakeProcessRunner()->Run(spec);
}

std::vector<std::string> SplitAtNul(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
    parts.push_back(text.substr(start, end - start));
  }
  return parts;
}

// Whether the process with this id has ended within a few seconds (or is gone already).
bool EndsSoon(DWORD pid) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (process == nullptr) return true;
  const bool ended = WaitForSingleObject(process, 5000) == WAIT_OBJECT_0;
  CloseHandle(process);
  return ended;
}

// Wine's ntdll exports its version; Windows' own does not.
bool UnderWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

DWORD FirstLineNumber(const std::string& output) {
  return static_cast<DWORD>(std::stoul(output.substr(0, output.find('\n'))));
}

TEST(WindowsProcessRunner, CmdEchoOutputAndExitCodes) {
  ProcessResult echo = RunArgv({"cmd", "/C", "echo hello world"});
  EXPECT_FALSE(echo.start_error) << *echo.start_error;
  EXPECT_EQ(echo.output, "hello world\r\n");
  EXPECT_EQ(echo.exit_code, 0);
  EXPECT_TRUE(echo.Succeeded());
  EXPECT_EQ(echo.ErrorText(), "");

  ProcessResult three = RunArgv({"cmd", "/C", "exit 3"});
  EXPECT_EQ(three.exit_code, 3);
  EXPECT_FALSE(three.Succeeded());
  EXPECT_EQ(three.ErrorText(), "exit status 3");

  // An access violation's status, as Windows ends a crashed program.
  ProcessResult crashed = RunFixture({"exit", "3221225477"});
  EXPECT_EQ(static_cast<std::uint32_t>(crashed.exit_code), 0xC0000005u);
  EXPECT_EQ(crashed.ErrorText(), "exit status 0xc0000005");
}

TEST(WindowsProcessRunner, ArgumentsArriveIntact) {
  const nlohmann::json vectors = testkit::LoadVectors("windows_cmdline.json");
  int run = 0;
  for (const nlohmann::json& c : vectors.at("cases")) {
    if (c.contains("start_error") || !c.at("round_trip").get<bool>()) continue;
    SCOPED_TRACE("case " + std::to_string(c.at("id").get<int>()));
    const auto args = c.at("args").get<std::vector<std::string>>();
    ++run;
    std::vector<std::string> arguments = {"args"};
    arguments.insert(arguments.end(), args.begin() + 1, args.end());
    ProcessResult result = RunFixture(arguments);
    ASSERT_FALSE(result.start_error) << *result.start_error;
    EXPECT_EQ(SplitAtNul(result.output), std::vector<std::string>(args.begin() + 1, args.end()));
  }
  EXPECT_GT(run, 0);
}

TEST(WindowsProcessRunner, ArgumentWithNulIsRefusedBeforeStarting) {
  const nlohmann::json vectors = testkit::LoadVectors("windows_cmdline.json");
  for (const nlohmann::json& c : vectors.at("cases")) {
    if (!c.contains("start_error")) continue;
    auto args = c.at("args").get<std::vector<std::string>>();
    args.front() = FixturePath();
    ProcessResult result = RunArgv(args);
    std::string expected = c.at("start_error").get<std::string>();
    expected.replace(expected.find("<program>"), 9, FixturePath());
    ASSERT_TRUE(result.start_error);
    EXPECT_EQ(*result.start_error, expected);
  }
}

TEST(WindowsProcessRunner, DeadlineEndsTheChildAndItsChildren) {
  const auto started = SteadyClock::now();
  ProcessResult ping = RunArgv({"cmd", "/C", "ping -n 30 127.0.0.1"}, milliseconds(1500));
  EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(15));
  EXPECT_TRUE(ping.timed_out);
  EXPECT_FALSE(ping.Succeeded());
  EXPECT_EQ(ping.ErrorText(), "exit status 1");

  // A grandchild holding the output keeps the run going until the deadline, then dies with it.
  ProcessSpec spec;
  spec.timeout = milliseconds(1500);
  ProcessResult tree = RunFixture({"spawn", "60000"}, spec);
  EXPECT_TRUE(tree.timed_out);
  ASSERT_FALSE(tree.output.empty());
  EXPECT_TRUE(EndsSoon(FirstLineNumber(tree.output)));
}

TEST(WindowsProcessRunner, StopEndsTheTreeAtOnce) {
  StopSource stop;
  ProcessSpec spec;
  spec.stop = stop.Token();
  spec.timeout = milliseconds(60000);
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(1000));
    stop.Cancel();
  });
  const auto started = SteadyClock::now();
  ProcessResult result = RunFixture({"spawn", "60000"}, spec);
  canceller.join();
  EXPECT_LT(SteadyClock::now() - started, std::chrono::seconds(15));
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.ErrorText(), "exit status 1");
  ASSERT_FALSE(result.output.empty());
  EXPECT_TRUE(EndsSoon(FirstLineNumber(result.output)));

  // Already cancelled: nothing waits for the child.
  ProcessResult again = RunFixture({"sleep", "60000"}, spec);
  EXPECT_TRUE(again.cancelled);
}

// Under Wine 8 a grandchild started with no handles inherited still holds the output pipe
// open until it ends (observed: the run lasted as long as the grandchild slept), so the run
// cannot end before it; this runs on Windows.
TEST(WindowsProcessRunner, NormalEndLeavesADetachedGrandchildAlone) {
  if (UnderWine()) GTEST_SKIP() << "under Wine the grandchild keeps the output open";
  ProcessResult result = RunFixture({"spawn-detached", "30000"});
  ASSERT_TRUE(result.Succeeded()) << result.ErrorText();
  HANDLE grandchild =
      OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, FirstLineNumber(result.output));
  ASSERT_NE(grandchild, nullptr);
  EXPECT_EQ(WaitForSingleObject(grandchild, 500), static_cast<DWORD>(WAIT_TIMEOUT));
  TerminateProcess(grandchild, 0);
  CloseHandle(grandchild);
}

TEST(WindowsProcessRunner, OutputBeyondTheCapIsDroppedWhileTheChildRunsToItsEnd) {
  struct Case {
    const char* bytes;
    std::size_t cap;
    std::size_t kept;
    bool exceeded;
  };
  for (const Case& c : {Case{"1000000", 1000, 1000, true}, Case{"1000", 1000, 1000, false},
                        Case{"999", 1000, 999, false}, Case{"5", 0, 0, true}}) {
    ProcessSpec spec;
    spec.max_output = c.cap;
    ProcessResult result = RunFixture({"flood", c.bytes}, spec);
    SCOPED_TRACE(std::string(c.bytes) + " bytes, cap " + std::to_string(c.cap));
    EXPECT_TRUE(result.Succeeded()) << result.ErrorText();
    EXPECT_EQ(result.output, std::string(c.kept, 'x'));
    EXPECT_EQ(result.output_exceeded, c.exceeded);
  }
}

TEST(WindowsProcessRunner, StandardInputIsAtEndOfFile) {
  ProcessResult result = RunFixture({"stdin"});
  EXPECT_TRUE(result.Succeeded()) << result.ErrorText();
  EXPECT_EQ(result.output, "read 0 bytes, then end of file");
}

TEST(WindowsProcessRunner, StandardErrorMergedOrDiscarded) {
  ProcessSpec spec;
  spec.merge_stderr = true;
  EXPECT_EQ(RunFixture({"streams"}, spec).output, "out\nerr\n");
  spec.merge_stderr = false;
  EXPECT_EQ(RunFixture({"streams"}, spec).output, "out\n");
}

// Wine 8 inherits every inheritable handle whatever the handle list says, so this proves
// nothing there; it runs on Windows.
TEST(WindowsProcessRunner, OnlyTheStandardHandlesAreInherited) {
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  // The child signals the event if the handle reached it.
  ProcessResult result =
      RunFixture({"set-event", std::to_string(reinterpret_cast<std::uintptr_t>(event))});
  EXPECT_TRUE(result.Succeeded()) << result.ErrorText();
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << result.output;
  CloseHandle(event);
}

TEST(WindowsProcessRunner, StartErrorsAsGoWritesThemOnWindows) {
  EXPECT_EQ(RunArgv({}).ErrorText(), "exec: no command");
  EXPECT_EQ(RunArgv({""}).ErrorText(), "exec: no command");
  EXPECT_EQ(RunArgv({"orvo-no-such-program"}).ErrorText(),
            "exec: \"orvo-no-such-program\": executable file not found in %PATH%");
  EXPECT_EQ(RunArgv({"C:\\orvo\\no-such.exe"}).ErrorText(),
            "exec: \"C:\\\\orvo\\\\no-such.exe\": file does not exist");
  EXPECT_EQ(RunArgv({"cmd", "/C", "exit 0"}, milliseconds(0)).ErrorText(),
            "context deadline exceeded");
  testkit::TempDir dir;
  // A file the system cannot run: its refusal, as Go's os.StartProcess wraps it.
  const std::string not_a_program = dir.Write("not-a-program.exe", "plain text\r\n");
  EXPECT_EQ(RunArgv({not_a_program}).ErrorText(),
            "fork/exec " + not_a_program + ": " + WindowsErrorText(ERROR_BAD_EXE_FORMAT));
  // A directory is no program, whatever its name.
  EXPECT_EQ(RunArgv({dir.path()}).ErrorText(),
            "exec: " + unicode::GoQuote(dir.path()) + ": file does not exist");
}

TEST(WindowsProcessRunner, ProgramIsLookedUpOnPathWithPathext) {
  testkit::TempDir dir;
  std::error_code error;
  std::filesystem::copy_file(Widen(FixturePath()), Widen(dir.path() + "\\orvo-copy.exe"), error);
  ASSERT_FALSE(error) << error.message();
  testkit::ScopedEnvironmentVariable path("PATH", "C:\\orvo-missing;" + dir.path());
  {
    testkit::ScopedEnvironmentVariable extensions("PATHEXT", ".COM;.EXE");
    ProcessResult found = RunArgv({"orvo-copy", "args", "x y"});
    ASSERT_FALSE(found.start_error) << *found.start_error;
    EXPECT_EQ(found.output, std::string("x y") + '\0');
    // The name with its extension is found as it is.
    EXPECT_TRUE(RunArgv({"orvo-copy.exe", "args"}).Succeeded());
  }
  {
    // Without ".exe" among the extensions nothing matches the bare name.
    testkit::ScopedEnvironmentVariable extensions("PATHEXT", ".COM;.BAT");
    EXPECT_EQ(RunArgv({"orvo-copy", "args"}).ErrorText(),
              "exec: \"orvo-copy\": executable file not found in %PATH%");
  }
  {
    // A relative PATH entry that holds the program is refused.
    testkit::ScopedEnvironmentVariable relative("PATH", "orvo-relative-dir");
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    std::filesystem::create_directory(Widen(dir.path() + "\\orvo-relative-dir"), error);
    std::filesystem::copy_file(Widen(FixturePath()),
                               Widen(dir.path() + "\\orvo-relative-dir\\orvo-rel.exe"), error);
    ASSERT_TRUE(SetCurrentDirectoryW(Widen(dir.path()).c_str()));
    const std::string relative_text = RunArgv({"orvo-rel"}).ErrorText();
    // So is a match in the working directory, searched before PATH.
    const std::string current_text = RunArgv({"orvo-copy"}).ErrorText();
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(relative_text,
              "exec: \"orvo-rel\": cannot run executable found relative to current directory");
    EXPECT_EQ(current_text,
              "exec: \"orvo-copy\": cannot run executable found relative to current directory");
  }
}

TEST(ProcessResultErrorText, ReadsAsGoReportsAWindowsChild) {
  struct Case {
    int exit_code;
    bool timed_out;
    bool cancelled;
    const char* text;
  };
  const Case cases[] = {
      {0, false, false, ""},
      {2, false, false, "exit status 2"},
      {65535, false, false, "exit status 65535"},
      {65536, false, false, "exit status 0x10000"},
      {static_cast<int>(0xC000013Au), false, false, "exit status 0xc000013a"},
      // Killed by the deadline or a stop: the code the tree was ended with.
      {1, true, false, "exit status 1"},
      {1, false, true, "exit status 1"},
      // The child had exited with 0 but a process it left held the output until the deadline.
      {0, true, false, "exit status 1"},
  };
  for (const Case& c : cases) {
    ProcessResult result;
    result.exit_code = c.exit_code;
    result.timed_out = c.timed_out;
    result.cancelled = c.cancelled;
    EXPECT_EQ(result.ErrorText(), c.text) << c.exit_code;
  }
  ProcessResult never_ran;
  never_ran.start_error = "exec: no command";
  EXPECT_EQ(never_ran.ErrorText(), "exec: no command");
}

}  // namespace
}  // namespace orvo::platform
