#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/stop.h"
#include "testing/environment.h"
#include "testing/temp_dir.h"

namespace orvo::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyClock = std::chrono::steady_clock;

ProcessSpec Shell(const std::string& command, milliseconds timeout = seconds(30)) {
  ProcessSpec spec;
  spec.argv = {"/bin/sh", "-c", command};
  spec.timeout = timeout;
  return spec;
}

ProcessSpec Program(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gone, or a zombie waiting for its new parent to reap it: either way no longer running.
bool ProcessEnded(pid_t pid) {
  if (kill(pid, 0) != 0) return errno == ESRCH;
  const std::string stat = ReadWhole("/proc/" + std::to_string(pid) + "/stat");
  const auto paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() && stat[paren + 2] == 'Z';
}

// A signal set line of /proc/PID/status ("SigIgn:\t0000000000001000") as bits.
std::uint64_t SignalSet(const std::string& status, const std::string& name) {
  const auto at = status.find("\n" + name + ":\t");
  if (at == std::string::npos) return ~0ull;
  return std::stoull(status.substr(at + name.size() + 3, 16), nullptr, 16);
}

bool EndsWithin(pid_t pid, milliseconds limit) {
  const auto until = SteadyClock::now() + limit;
  while (!ProcessEnded(pid)) {
    if (SteadyClock::now() > until) return false;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return true;
}

class ProcessRunnerTest : public testing::Test {
 protected:
  void WriteExecutable(const std::string& path, const std::string& text, mode_t mode = 0755) {
    std::ofstream(path) << text;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }

  std::unique_ptr<ProcessRunner> runner_ = MakeProcessRunner();
  testkit::TempDir scratch_{"orvo-proc"};
  const std::string dir_ = scratch_.path();
};

TEST_F(ProcessRunnerTest, EndOfTheChildReadsAsGoReportsIt) {
  struct Case {
    const char* command;
    bool succeeded;
    int exit_code;
    int term_signal;
    const char* text;
  };
  const Case cases[] = {
      {"exit 0", true, 0, 0, ""},
      {"exit 3", false, 3, 0, "exit status 3"},
      {"exit 255", false, 255, 0, "exit status 255"},
      {"kill -TERM $$", false, -1, SIGTERM, "signal: terminated"},
      {"kill -KILL $$", false, -1, SIGKILL, "signal: killed"},
      {"kill -INT $$", false, -1, SIGINT, "signal: interrupt"},
      {"ulimit -c 0; kill -SEGV $$", false, -1, SIGSEGV, "signal: segmentation fault"},
      {"kill -34 $$", false, -1, 34, "signal: signal 34"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = runner_->Run(Shell(c.command));
    EXPECT_FALSE(result.start_error) << c.command;
    EXPECT_EQ(result.Succeeded(), c.succeeded) << c.command;
    EXPECT_EQ(result.exit_code, c.exit_code) << c.command;
    EXPECT_EQ(result.term_signal, c.term_signal) << c.command;
    EXPECT_EQ(result.ErrorText(), c.text) << c.command;
    EXPECT_FALSE(result.timed_out || result.cancelled) << c.command;
  }
}

TEST_F(ProcessRunnerTest, CapturesStandardOutputByteForByte) {
  const ProcessResult result = runner_->Run(Shell("printf 'a\\000b\\n\\377'"));
  ASSERT_TRUE(result.Succeeded()) << result.ErrorText();
  EXPECT_EQ(result.output, std::string("a\0b\n\xff", 5));
  EXPECT_FALSE(result.output_exceeded);
}

TEST_F(ProcessRunnerTest, StandardErrorIsDiscardedUnlessMerged) {
  ProcessSpec spec = Shell("echo out; echo err >&2; echo more");
  const ProcessResult apart = runner_->Run(spec);
  EXPECT_EQ(apart.output, "out\nmore\n");
  spec.merge_stderr = true;
  const ProcessResult merged = runner_->Run(spec);
  EXPECT_EQ(merged.output, "out\nerr\nmore\n");
}

TEST_F(ProcessRunnerTest, DeadlineKillsTheChildAndItsGrandchildren) {
  const std::string pid_file = dir_ + "/grandchild.pid";
  const auto started = SteadyClock::now();
  const ProcessResult result =
      runner_->Run(Shell("sleep 30 & echo $! > " + pid_file + "; wait", milliseconds(300)));
  const auto took = SteadyClock::now() - started;
  EXPECT_TRUE(result.timed_out);
  EXPECT_FALSE(result.cancelled);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_EQ(result.ErrorText(), "signal: killed");
  EXPECT_GE(took, milliseconds(300));
  EXPECT_LT(took, seconds(10));

  const pid_t grandchild = std::atoi(ReadWhole(pid_file).c_str());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(EndsWithin(grandchild, seconds(5))) << "grandchild " << grandchild << " survived";
}

TEST_F(ProcessRunnerTest, ALeftoverHoldingTheOutputIsKilledAtTheDeadline) {
  // The shell exits at once, but the background sleep keeps the output open: the run is not
  // over until the output closes, so the deadline ends it and takes the sleep with it.
  const ProcessResult result = runner_->Run(Shell("sleep 30 & echo $!; exit 0", milliseconds(400)));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(result.Succeeded());
  EXPECT_EQ(result.ErrorText(), "signal: killed");
  const pid_t leftover = std::atoi(result.output.c_str());
  ASSERT_GT(leftover, 0);
  EXPECT_TRUE(EndsWithin(leftover, seconds(5)));
}

TEST_F(ProcessRunnerTest, ABackgroundProcessWithItsOwnOutputIsLeftAloneAfterANormalEnd) {
  const auto started = SteadyClock::now();
  const ProcessResult result = runner_->Run(Shell("sleep 30 >/dev/null 2>&1 & echo $!"));
  EXPECT_LT(SteadyClock::now() - started, seconds(10));
  ASSERT_TRUE(result.Succeeded()) << result.ErrorText();
  const pid_t background = std::atoi(result.output.c_str());
  ASSERT_GT(background, 0);
  EXPECT_EQ(kill(background, 0), 0);
  kill(background, SIGKILL);
}

TEST_F(ProcessRunnerTest, DeadlineHoldsAgainstAChildThatNeverStopsWriting) {
  ProcessSpec spec = Shell("yes", milliseconds(300));
  spec.max_output = 1000;
  const ProcessResult result = runner_->Run(spec);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.ErrorText(), "signal: killed");
  EXPECT_EQ(result.output.size(), 1000u);
  EXPECT_TRUE(result.output_exceeded);
}

TEST_F(ProcessRunnerTest, DeadlineHoldsAfterTheChildClosesItsOutput) {
  const auto started = SteadyClock::now();
  const ProcessResult result = runner_->Run(Shell("exec >&-; sleep 30", milliseconds(300)));
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_LT(SteadyClock::now() - started, seconds(10));
}

TEST_F(ProcessRunnerTest, OutputBeyondTheCapIsDroppedWhileTheChildRunsToItsEnd) {
  ProcessSpec spec = Shell("head -c 300000 /dev/zero; echo done >&2");
  spec.max_output = 1000;
  spec.merge_stderr = true;
  const ProcessResult over = runner_->Run(spec);
  EXPECT_TRUE(over.Succeeded()) << over.ErrorText();  // never blocked on a full pipe
  EXPECT_TRUE(over.output_exceeded);
  EXPECT_EQ(over.output, std::string(1000, '\0'));

  spec = Shell("head -c 1000 /dev/zero");
  spec.max_output = 1000;
  const ProcessResult exact = runner_->Run(spec);
  EXPECT_FALSE(exact.output_exceeded);
  EXPECT_EQ(exact.output.size(), 1000u);
}

TEST_F(ProcessRunnerTest, StopEndsALongChildAtOnce) {
  StopSource stop;
  ProcessSpec spec = Shell("sleep 30", seconds(60));
  spec.stop = stop.Token();
  const auto started = SteadyClock::now();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop.Cancel();
  });
  const ProcessResult result = runner_->Run(spec);
  canceller.join();
  EXPECT_LT(SteadyClock::now() - started, seconds(5));
  EXPECT_TRUE(result.cancelled);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.term_signal, SIGKILL);
  EXPECT_EQ(result.ErrorText(), "signal: killed");

  // A token cancelled before the start ends the run just as fast.
  const auto again = SteadyClock::now();
  const ProcessResult late = runner_->Run(spec);
  EXPECT_TRUE(late.cancelled);
  EXPECT_LT(SteadyClock::now() - again, seconds(5));
}

TEST_F(ProcessRunnerTest, ChildHoldsOnlyTheStandardStreams) {
  // A descriptor the agent leaked without close-on-exec must not reach the child.
  const int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  const ProcessResult result = runner_->Run(Program({"/bin/ls", "-l", "/proc/self/fd"}));
  close(leaked);
  ASSERT_TRUE(result.Succeeded()) << result.ErrorText();

  std::map<std::string, std::string> targets;  // descriptor -> what it points at
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    const auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const auto name_start = line.rfind(' ', arrow - 1) + 1;
    targets[line.substr(name_start, arrow - name_start)] = line.substr(arrow + 4);
  }
  EXPECT_EQ(targets["0"], "/dev/null");
  EXPECT_THAT(targets["1"], testing::StartsWith("pipe:["));
  EXPECT_EQ(targets["2"], "/dev/null");
  // Besides them only the directory ls itself is reading.
  ASSERT_EQ(targets.size(), 4u) << result.output;
  EXPECT_THAT(targets["3"], testing::MatchesRegex("/proc/[0-9]+/fd"));
}

TEST_F(ProcessRunnerTest, ChildStartsWithDefaultSignalsInItsOwnGroup) {
  // The agent blocks SIGINT/SIGTERM in its threads and ignores SIGPIPE; none of it may pass on.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction old_pipe {};
  struct sigaction old_usr1 {};
  sigaction(SIGPIPE, &ignore, &old_pipe);
  sigaction(SIGUSR1, &ignore, &old_usr1);
  ProcessResult status;
  ProcessResult stat;
  std::thread worker([&] {
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGINT);
    sigaddset(&blocked, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    status = runner_->Run(Program({"/bin/cat", "/proc/self/status"}));
    stat = runner_->Run(Program({"/bin/cat", "/proc/self/stat"}));
  });
  worker.join();
  sigaction(SIGPIPE, &old_pipe, nullptr);
  sigaction(SIGUSR1, &old_usr1, nullptr);

  ASSERT_TRUE(status.Succeeded()) << status.ErrorText();
  EXPECT_THAT(status.output, testing::HasSubstr("\nSigBlk:\t0000000000000000\n"));
  // glibc's spawn leaves its own two internal signals (32 and 33, below SIGRTMIN) ignored,
  // out of reach of a caller; every signal a program can use is at its default.
  const std::uint64_t ignored = SignalSet(status.output, "SigIgn");
  const std::uint64_t glibc_internal = (1ull << (32 - 1)) | (1ull << (33 - 1));
  EXPECT_EQ(ignored & ~glibc_internal, 0u) << std::hex << ignored;

  ASSERT_TRUE(stat.Succeeded()) << stat.ErrorText();
  // pid (comm) state ppid pgrp ...
  const std::string after_comm = stat.output.substr(stat.output.rfind(')') + 2);
  std::istringstream fields(after_comm);
  std::string state;
  long ppid = 0;
  long pgrp = 0;
  fields >> state >> ppid >> pgrp;
  EXPECT_EQ(pgrp, std::atol(stat.output.c_str()));
  EXPECT_EQ(ppid, static_cast<long>(getpid()));
  EXPECT_NE(pgrp, static_cast<long>(getpgrp()));
}

TEST_F(ProcessRunnerTest, ChildSharesTheWorkingDirectoryAndEnvironment) {
  const testkit::ScopedEnvironmentVariable variable("ORVO_PROCESS_TEST", "from the agent");
  const ProcessResult result = runner_->Run(Shell("pwd -P; echo \"$ORVO_PROCESS_TEST\""));
  ASSERT_TRUE(result.Succeeded()) << result.ErrorText();
  EXPECT_EQ(result.output, std::filesystem::canonical(std::filesystem::current_path()).string() +
                               "\nfrom the agent\n");
}

TEST_F(ProcessRunnerTest, ProgramIsLookedUpOnThePathAsGoDoes) {
  const std::string bin = dir_ + "/bin";
  const std::string other = dir_ + "/other";
  std::filesystem::create_directories(bin);
  std::filesystem::create_directories(other + "/tool");  // a directory is never the program
  WriteExecutable(other + "/plain", "#!/bin/sh\necho no\n", 0644);  // no execute bit
  WriteExecutable(bin + "/tool", "#!/bin/sh\necho \"tool $1\"\n");
  WriteExecutable(bin + "/plain", "#!/bin/sh\necho plain\n");
  const testkit::ScopedEnvironmentVariable path("PATH", other + ":" + bin + ":/usr/bin:/bin");

  const ProcessResult tool = runner_->Run(Program({"tool", "x"}));
  EXPECT_EQ(tool.output, "tool x\n");
  const ProcessResult plain = runner_->Run(Program({"plain"}));
  EXPECT_EQ(plain.output, "plain\n");

  struct Case {
    std::vector<std::string> argv;
    std::string text;
  };
  const Case cases[] = {
      {{"pwsh", "-File", "x.ps1"}, "exec: \"pwsh\": executable file not found in $PATH"},
      {{"no\"such\n"}, "exec: \"no\\\"such\\n\": executable file not found in $PATH"},
      {{}, "exec: no command"},
      {{""}, "exec: no command"},
      {{dir_ + "/missing"}, "fork/exec " + dir_ + "/missing: no such file or directory"},
      {{other + "/plain"}, "fork/exec " + other + "/plain: permission denied"},
  };
  for (const Case& c : cases) {
    const ProcessResult result = runner_->Run(Program(c.argv));
    EXPECT_EQ(result.start_error.value_or("(started)"), c.text);
    EXPECT_EQ(result.ErrorText(), c.text);
    EXPECT_FALSE(result.Succeeded());
  }
}

TEST_F(ProcessRunnerTest, ProgramFoundThroughARelativePathEntryIsRefused) {
  WriteExecutable(dir_ + "/tool", "#!/bin/sh\necho ran > ran\n");
  const std::string cwd = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  const testkit::ScopedEnvironmentVariable path("PATH", ":/usr/bin");  // the empty entry means "."
  const ProcessResult result = runner_->Run(Program({"tool"}));
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  EXPECT_EQ(result.start_error.value_or(""),
            "exec: \"tool\": cannot run executable found relative to current directory");
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/ran"));
}

TEST_F(ProcessRunnerTest, ArgumentHoldingANulByteIsRefusedBeforeAnythingStarts) {
  const std::string marker = dir_ + "/started";
  ProcessSpec spec = Shell("touch " + marker);
  spec.argv.push_back(std::string("a\0b", 3));
  const ProcessResult result = runner_->Run(spec);
  EXPECT_EQ(result.start_error.value_or(""), "fork/exec /bin/sh: invalid argument");
  EXPECT_FALSE(std::filesystem::exists(marker));

  const ProcessResult in_command = runner_->Run(Shell(std::string("touch ") + marker + '\0'));
  EXPECT_EQ(in_command.ErrorText(), "fork/exec /bin/sh: invalid argument");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessRunnerTest, TimeoutOfZeroStartsNothing) {
  const std::string marker = dir_ + "/started";
  const ProcessResult result = runner_->Run(Shell("touch " + marker, milliseconds(0)));
  EXPECT_EQ(result.start_error.value_or(""), "context deadline exceeded");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace orvo::platform
