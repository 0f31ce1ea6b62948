// Loading a configuration from Linux paths: the directories derived from the file's own, and
// the system's texts for files that cannot be read. On Windows the path rules themselves are
// tested with Go's path/filepath cases in the platform's tests.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "config/config.h"
#include "config/expect_config_test.h"
#include "testing/temp_dir.h"

namespace orvo::config {
namespace {

using testkit::TempDir;

TEST(ConfigLoad, DefaultManagedDirectoryIsUnderTheInstallDirectory) {
  EXPECT_EQ(DefaultScpDir(), "/opt/orvo-agent/agent-scp");
}

TEST(ConfigLoad, DerivesTheDirectoriesFromThePathsGiven) {
  const char* kPath = "/etc/orvo-agent/config.yaml";
  const LoadCase cases[] = {
      {"scripts_dir alone names the managed directory", "scripts_dir: /srv/scripts\n", kPath,
       [](Config& c) { c.AgentScpDir = "/srv/scripts"; }},
      {"agent_scp_dir wins over scripts_dir",
       "scripts_dir: /srv/scripts\nagent_scp_dir: /srv/scp\n", kPath,
       [](Config& c) { c.AgentScpDir = "/srv/scp"; }},
      {"agent_scp_dir given as exactly the default loses to scripts_dir",
       "agent_scp_dir: /opt/orvo-agent/agent-scp\nscripts_dir: /srv/scripts\n", kPath,
       [](Config& c) { c.AgentScpDir = "/srv/scripts"; }},
      {"agent_scp_dir spelled differently from the default keeps its text",
       "agent_scp_dir: /opt/orvo-agent//agent-scp/\nscripts_dir: /srv/scripts\n", kPath,
       [](Config& c) { c.AgentScpDir = "/opt/orvo-agent//agent-scp/"; }},
      {"empty agent_scp_dir ignores scripts_dir", "agent_scp_dir: ''\nscripts_dir: /srv/scripts\n",
       kPath, [](Config& c) { c.AgentScpDir = "/opt/orvo-agent/agent-scp"; }},
      {"empty install_dir is the file's directory", "install_dir: \"\"\n", kPath,
       [](Config& c) { c.InstallDir = "/etc/orvo-agent"; }},
      {"empty install_dir with a bare file name", "install_dir: \"\"\n", "config.yaml",
       [](Config& c) { c.InstallDir = "/opt/orvo-agent"; }},
      {"empty install_dir with ./file", "install_dir: \"\"\n", "./config.yaml",
       [](Config& c) { c.InstallDir = "/opt/orvo-agent"; }},
      {"empty install_dir with a file at the root", "install_dir: \"\"\n", "/config.yaml",
       [](Config& c) { c.InstallDir = "/"; }},
      {"empty install_dir is cleaned", "install_dir: \"\"\n", "conf//sub/../x.yaml",
       [](Config& c) { c.InstallDir = "conf"; }},
      {"install_dir alone leaves the managed directory", "install_dir: /srv/agent\n", kPath,
       [](Config& c) { c.InstallDir = "/srv/agent"; }},
      {"empty agent_scp_dir follows install_dir", "install_dir: /srv/agent/\nagent_scp_dir: \"\"\n",
       kPath,
       [](Config& c) {
         c.InstallDir = "/srv/agent/";
         c.AgentScpDir = "/srv/agent/agent-scp";
       }},
      {"empty agent_scp_dir follows the derived install_dir",
       "install_dir: \"\"\nagent_scp_dir: \"\"\n", "/srv/agent/config.yaml",
       [](Config& c) {
         c.InstallDir = "/srv/agent";
         c.AgentScpDir = "/srv/agent/agent-scp";
       }},
  };
  ExpectEachLoad(cases);
}

TEST(ConfigLoad, ReadErrorsComeBackUnchanged) {
  TempDir dir;
  const std::string missing = dir.path() + "/missing.yaml";
  const Result<Config> from_missing = Load(missing);
  ASSERT_FALSE(from_missing.ok());
  EXPECT_EQ(from_missing.error().message, "open " + missing + ": no such file or directory");

  const Result<Config> from_directory = Load(dir.path());
  ASSERT_FALSE(from_directory.ok());
  EXPECT_EQ(from_directory.error().message, "read " + dir.path() + ": is a directory");
}

TEST(ConfigLoad, DerivesInstallDirFromTheFilesOwnDirectory) {
  TempDir dir;
  const std::string path =
      dir.Write("etc/config.yaml", "install_dir: ''\nagent_scp_dir: ''\ninterval_sec: 20\n");
  const Result<Config> loaded = Load(path);
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(loaded->InstallDir, dir.path() + "/etc");
  EXPECT_EQ(loaded->AgentScpDir, dir.path() + "/etc/agent-scp");
  EXPECT_EQ(loaded->IntervalSec, 20);
}

}  // namespace
}  // namespace orvo::config
