// Start-up of the real binary: command line, fatal checks, banner, and the stop signals.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/agent_process.h"

namespace orvo::testkit {
namespace {

using std::chrono::seconds;

TEST(CommandLine, VersionPrintsTheVersionWithoutAConfiguration) {
  const Finished run =
      RunAgent(ORVO_AGENT_BINARY, {"-config", "/nonexistent/orvo.yaml", "-version"});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.out, "1.15.1\n");
  EXPECT_EQ(run.err, "");
}

TEST(CommandLine, ErrorsAndHelpPrintTheUsageToStandardError) {
  const struct {
    std::vector<std::string> args;
    int exit_code;
    std::string err_begins;
  } cases[] = {
      {{"-x"}, 2, "flag provided but not defined: -x\nUsage of "},
      {{"-config"}, 2, "flag needs an argument: -config\nUsage of "},
      {{"-version=maybe"}, 2, "invalid boolean value \"maybe\" for -version: parse error\n"},
      {{"-h"}, 0, "Usage of "},
      {{"--help"}, 0, "Usage of "},
  };
  for (const auto& c : cases) {
    const Finished run = RunAgent(ORVO_AGENT_BINARY, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args[0];
    EXPECT_EQ(run.out, "") << c.args[0];
    EXPECT_EQ(run.err.rfind(c.err_begins, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("  -config string\n    \tpath to config file (default "
                           "\"/etc/orvo-agent/config.yaml\")\n"),
              std::string::npos)
        << run.err;
  }
}

TEST(StartupChecks, FatalConfigurationFaultsExitOneWithOneLogLine) {
  TempDir dir;
  const std::string scp = dir.path() + "/scp";
  const std::string scp_line = "agent_scp_dir: " + scp + "\n";
  const struct {
    std::string name;
    std::string config_path;  // empty: write `content` to a file
    std::string content;
    std::string message;  // empty: only the "config: " prefix is fixed
  } cases[] = {
      {"missing file", dir.path() + "/missing.yaml", "",
       "config: open " + dir.path() + "/missing.yaml: no such file or directory"},
      {"directory as path", dir.path(), "", "config: read " + dir.path() + ": is a directory"},
      {"malformed yaml", "", scp_line + "interval_sec: [1, 2\n", ""},
      {"text for an integer", "", scp_line + "interval_sec: soon\n", ""},
      {"no token", "", scp_line + "server_url: http://127.0.0.1:9\n",
       "server_url and agent_token are required in config"},
      {"no server", "", scp_line + "agent_token: t\n",
       "server_url and agent_token are required in config"},
      {"envelope without key", "", scp_line + "server_url: http://127.0.0.1:9\nagent_token: t\n",
       "encrypt_payload requires payload_key in config"},
      {"envelope asked without key", "",
       scp_line + "server_url: http://127.0.0.1:9\nagent_token: t\nencrypt_payload: true\n",
       "encrypt_payload requires payload_key in config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = c.config_path.empty() ? dir.Write("c.yaml", c.content) : c.config_path;
    const Finished run = RunAgent(ORVO_AGENT_BINARY, {"-config", path});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out, "");
    const auto lines = LogMessages(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    if (c.message.empty()) {
      EXPECT_EQ(lines[0].rfind("config: ", 0), 0u) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.message);
    }
    EXPECT_FALSE(std::filesystem::exists(scp)) << "managed directory made before the checks";
  }
}

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, LogsBannerAndDirectoriesThenShutdownAndExitsZero) {
  TempDir dir;
  const std::string scp = dir.path() + "/deep/er/scp";
  const std::string config = dir.Write("agent.yaml",
                                       "server_url: http://127.0.0.1:9/\n"
                                       "agent_token: t0k\n"
                                       "payload_key: correct horse battery staple\n"
                                       "hostname: '  web 01 '\n"
                                       "install_dir: " +
                                           dir.path() +
                                           "\n"
                                           "agent_scp_dir: " +
                                           scp + "\n");
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", config});
  ASSERT_TRUE(agent.WaitForErr("push error: ", seconds(10))) << agent.Err();
  const auto started = std::chrono::steady_clock::now();
  agent.Signal(GetParam());
  const Finished run = agent.Wait(seconds(10));
  const auto took = std::chrono::steady_clock::now() - started;

  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.term_signal, 0);
  EXPECT_LT(took, seconds(1));
  EXPECT_EQ(run.out, "");
  const auto lines = LogMessages(run.err);
  ASSERT_EQ(lines.size(), 7u) << run.err;
  // The configured host name is reported with its spaces.
  EXPECT_EQ(lines[0].rfind("ORVO Agent 1.15.1 starting for   web 01  (", 0), 0u) << lines[0];
  EXPECT_EQ(lines[0].back(), ')');
  EXPECT_GT(lines[0].size(), std::string("ORVO Agent 1.15.1 starting for   web 01  ()").size());
  EXPECT_EQ(lines[1], "install_dir=" + dir.path() + " agent_scp=" + scp);
  // With the server down: the fetch, the start-up sync, the sync again inside the first
  // metrics push (none has succeeded yet), then the push itself. Nothing listens on port 9;
  // the trailing slash of the server URL is dropped.
  const std::string refused = ": Failed to connect to 127.0.0.1 port 9 after ";
  const struct {
    std::string begins;
    std::string ends;
  } expected[] = {
      {"config fetch: Get \"http://127.0.0.1:9/api/monitoring/agent/config\"" + refused,
       "connection refused (using local interval_sec=60)"},
      {"agent-scp sync: Post \"http://127.0.0.1:9/api/monitoring/agent/scripts-sync\"" + refused,
       "connection refused"},
      {"agent-scp sync: Post \"http://127.0.0.1:9/api/monitoring/agent/scripts-sync\"" + refused,
       "connection refused"},
      {"push error: Post \"http://127.0.0.1:9/api/monitoring/agent/push\"" + refused,
       "connection refused"},
  };
  for (size_t i = 0; i < 4; ++i) {
    const std::string& line = lines[2 + i];
    EXPECT_EQ(line.rfind(expected[i].begins, 0), 0u) << line;
    EXPECT_TRUE(line.size() >= expected[i].ends.size() &&
                line.compare(line.size() - expected[i].ends.size(), std::string::npos,
                             expected[i].ends) == 0)
        << line;
  }
  EXPECT_EQ(lines[6], "shutdown");

  struct stat st;
  ASSERT_EQ(stat(scp.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const auto& signal_info) {
                           return signal_info.param == SIGTERM ? std::string("SIGTERM")
                                                               : std::string("SIGINT");
                         });

TEST(Startup, ManagedDirectoryFailureIsLoggedAndStartUpGoesOn) {
  TempDir dir;
  const std::string blocker = dir.Write("plain-file", "x");
  const std::string config = dir.Write("agent.yaml",
                                       "server_url: http://127.0.0.1:9\n"
                                       "agent_token: t\n"
                                       "encrypt_payload: false\n"
                                       "agent_scp_dir: " +
                                           blocker + "/scp\n");
  AgentProcess agent(ORVO_AGENT_BINARY, {"-config", config});
  ASSERT_TRUE(agent.WaitForErr("push error: ", seconds(10))) << agent.Err();
  agent.Signal(SIGTERM);
  const Finished run = agent.Wait(seconds(10));
  EXPECT_EQ(run.exit_code, 0);
  const auto lines = LogMessages(run.err);
  ASSERT_EQ(lines.size(), 8u) << run.err;
  EXPECT_EQ(lines[0], "agent-scp mkdir: mkdir " + blocker + ": not a directory");
  EXPECT_EQ(lines[1].rfind("ORVO Agent 1.15.1 starting for ", 0), 0u);
  EXPECT_EQ(lines[2], "install_dir=/opt/orvo-agent agent_scp=" + blocker + "/scp");
  EXPECT_EQ(lines[3].rfind("config fetch: ", 0), 0u);
  // The scans fail on their own and no inventory is sent.
  EXPECT_EQ(lines[4].rfind("agent-scp scan: ", 0), 0u) << lines[4];
  EXPECT_EQ(lines[5], lines[4]);
  EXPECT_EQ(lines[6].rfind("push error: ", 0), 0u);
  EXPECT_EQ(lines[7], "shutdown");
}

}  // namespace
}  // namespace orvo::testkit
