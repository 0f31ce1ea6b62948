// The Debian package built by scripts/make-deb.sh from this build's binary: its files, modes,
// owners, control fields, conffiles and maintainer scripts; the systemd unit with its start
// condition; and the packaged configuration against the configuration reader.
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "testing/agent_process.h"
#include "testing/vectors.h"

namespace orvo::testkit {
namespace {

namespace fs = std::filesystem;

const fs::path kRepository = fs::path(ORVO_TESTS_DIR).parent_path();
constexpr char kConfigPath[] = "/etc/orvo-agent/config.yaml";

platform::ProcessResult RunTool(std::vector<std::string> argv) {
  platform::ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.timeout = std::chrono::seconds(120);
  spec.merge_stderr = true;
  return platform::MakeProcessRunner()->Run(spec);
}

std::string ReadText(const fs::path& path) {
  auto text = platform::ReadFile(path.string());
  return text.ok() ? *text : "(unreadable: " + text.error().message + ")";
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::set<std::string> Words(const std::string& text, char separator) {
  std::set<std::string> words;
  std::istringstream in(text);
  for (std::string word; std::getline(in, word, separator);) {
    word.erase(0, word.find_first_not_of(' '));
    word.erase(word.find_last_not_of(" \n") + 1);
    if (!word.empty()) words.insert(word);
  }
  return words;
}

// The package, built once for all tests of the suite.
class DebianPackage : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    out_ = std::make_unique<TempDir>();
    const std::string build_dir = fs::path(ORVO_AGENT_BINARY).parent_path().string();
    build_ =
        RunTool({"bash", (kRepository / "scripts/make-deb.sh").string(), build_dir, out_->path()});
    deb_ = Lines(build_.output).empty() ? "" : Lines(build_.output).back();
  }
  static void TearDownTestSuite() { out_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(build_.Succeeded()) << "make-deb.sh: " << build_.ErrorText() << "\n"
                                    << build_.output;
    ASSERT_TRUE(fs::exists(deb_)) << deb_;
  }

  static std::string Field(const std::string& name) {
    const auto run = RunTool({"dpkg-deb", "--field", deb_, name});
    std::string value = run.output;
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
  }

  static inline std::unique_ptr<TempDir> out_;
  static inline platform::ProcessResult build_;
  static inline std::string deb_;
};

TEST_F(DebianPackage, HoldsTheAgentItsUnitAndARootOnlyConfiguration) {
  const auto listing = RunTool({"dpkg-deb", "--contents", deb_});
  ASSERT_TRUE(listing.Succeeded()) << listing.output;
  struct Entry {
    std::string mode;
    std::string owner;
  };
  std::map<std::string, Entry> entries;  // "-rw-r--r-- root/root 1382 2026-12-15 09:25 ./path"
  for (const std::string& line : Lines(listing.output)) {
    std::istringstream fields(line);
    std::string mode, owner, size, date, time, path;
    fields >> mode >> owner >> size >> date >> time >> path;
    entries[path] = {mode, owner};
  }
  const std::map<std::string, std::string> expected = {
      {"./usr/bin/orvo-agent", "-rwxr-xr-x"},
      {"./usr/libexec/orvo-agent/has-server", "-rwxr-xr-x"},
      {"./lib/systemd/system/orvo-agent.service", "-rw-r--r--"},
      // It holds the token and the payload key.
      {"./etc/orvo-agent/config.yaml", "-rw-------"},
      {"./opt/orvo-agent/", "drwxr-xr-x"},
      {"./usr/share/doc/orvo-agent/operating.md", "-rw-r--r--"},
      {"./usr/share/doc/orvo-agent/configuration.md", "-rw-r--r--"},
  };
  for (const auto& [path, mode] : expected) {
    ASSERT_TRUE(entries.contains(path)) << path << " missing from\n" << listing.output;
    EXPECT_EQ(entries[path].mode, mode) << path;
  }
  for (const auto& [path, entry] : entries) {
    EXPECT_EQ(entry.owner, "root/root") << path;
    EXPECT_TRUE(entry.mode[5] != 'w' && entry.mode[8] != 'w') << path << " " << entry.mode;
    if (entry.mode[0] != 'd') {
      EXPECT_TRUE(expected.contains(path)) << "unexpected " << path;
    }
  }
}

TEST_F(DebianPackage, InstallsTheProjectsFilesAndAWorkingAgent) {
  TempDir root;
  const auto extracted = RunTool({"dpkg-deb", "--extract", deb_, root.path()});
  ASSERT_TRUE(extracted.Succeeded()) << extracted.output;
  const fs::path installed = root.path();
  const std::pair<const char*, const char*> copies[] = {
      {"etc/orvo-agent/config.yaml", "packaging/config.yaml"},
      {"lib/systemd/system/orvo-agent.service", "packaging/orvo-agent.service"},
      {"usr/libexec/orvo-agent/has-server", "packaging/has-server"},
      {"usr/share/doc/orvo-agent/configuration.md", "docs/configuration.md"},
  };
  for (const auto& [path, source] : copies) {
    EXPECT_EQ(ReadText(installed / path), ReadText(kRepository / source)) << path;
  }
  const auto version = RunTool({(installed / "usr/bin/orvo-agent").string(), "-version"});
  EXPECT_TRUE(version.Succeeded()) << version.ErrorText();
  EXPECT_EQ(version.output, "1.15.1\n");
}

TEST_F(DebianPackage, ControlFieldsNameEveryLibraryTheAgentLinks) {
  EXPECT_EQ(Field("Package"), "orvo-agent");
  EXPECT_EQ(Field("Version"), "1.15.1");
  const auto arch = RunTool({"dpkg", "--print-architecture"});
  ASSERT_TRUE(arch.Succeeded());
  EXPECT_EQ(Field("Architecture") + "\n", arch.output);
  for (const char* name : {"Maintainer", "Section", "Priority", "Description"}) {
    EXPECT_FALSE(Field(name).empty()) << name;
  }
  EXPECT_GT(std::atol(Field("Installed-Size").c_str()), 0);

  const std::set<std::string> depends = Words(Field("Depends"), ',');
  EXPECT_TRUE(depends.contains("iputils-ping")) << "reachability probes run ping";
  // libcurl only recommends the trust store, and a minimal host goes without recommends: then
  // no HTTPS server can be reached at all.
  EXPECT_TRUE(depends.contains("ca-certificates")) << "HTTPS needs the system's trust store";
  // Every shared library of the binary comes from a package the control file names. The
  // sanitizer runtimes of a test build are left aside: such a binary is never shipped.
  const auto dynamic = RunTool({"objdump", "-p", ORVO_AGENT_BINARY});
  ASSERT_TRUE(dynamic.Succeeded()) << dynamic.output;
  std::vector<std::string> libraries;
  for (const std::string& line : Lines(dynamic.output)) {
    std::istringstream fields(line);
    std::string tag, library;
    fields >> tag >> library;
    if (tag == "NEEDED" && !library.starts_with("libasan") && !library.starts_with("libubsan")) {
      libraries.push_back(library);
    }
  }
  ASSERT_GE(libraries.size(), 4u) << dynamic.output;
  std::vector<std::string> search = {"dpkg", "--search"};
  for (const std::string& library : libraries) search.push_back("*/" + library);
  const auto owners = RunTool(search);
  // "libcurl4:amd64: /usr/lib/x86_64-linux-gnu/libcurl.so.4": this architecture's entries.
  const std::string arch_marker = ":" + arch.output.substr(0, arch.output.size() - 1) + ": ";
  for (const std::string& library : libraries) {
    std::string package;
    for (const std::string& found : Lines(owners.output)) {
      const auto at = found.find(arch_marker);
      if (at != std::string::npos && found.ends_with("/" + library)) package = found.substr(0, at);
    }
    ASSERT_FALSE(package.empty()) << library << ":\n" << owners.output;
    EXPECT_TRUE(depends.contains(package))
        << library << " comes from " << package << ", which Depends does not name";
  }
}

TEST_F(DebianPackage, ConfigurationIsAConffileAndTheScriptsAreSound) {
  TempDir control;
  const auto extracted = RunTool({"dpkg-deb", "--control", deb_, control.path()});
  ASSERT_TRUE(extracted.Succeeded()) << extracted.output;
  EXPECT_EQ(ReadText(fs::path(control.path()) / "conffiles"), std::string(kConfigPath) + "\n");
  for (const char* script : {"postinst", "prerm"}) {
    const fs::path path = fs::path(control.path()) / script;
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0755)) << script;
    EXPECT_TRUE(ReadText(path).starts_with("#!/bin/sh\nset -e\n")) << script;
    const auto syntax = RunTool({"sh", "-n", path.string()});
    EXPECT_TRUE(syntax.Succeeded()) << script << ": " << syntax.output;
  }
  // The service is started only through the unit's own start condition.
  const std::string postinst = ReadText(fs::path(control.path()) / "postinst");
  EXPECT_NE(postinst.find("if /usr/libexec/orvo-agent/has-server " + std::string(kConfigPath) +
                          "; then\n    systemctl restart orvo-agent.service"),
            std::string::npos)
      << postinst;
}

// "Key=value" lines of one section of a unit file.
std::multimap<std::string, std::string> UnitSection(const std::string& unit,
                                                    const std::string& section) {
  std::multimap<std::string, std::string> keys;
  bool inside = false;
  for (const std::string& line : Lines(unit)) {
    if (line.starts_with("[")) inside = line == "[" + section + "]";
    const auto equals = line.find('=');
    if (inside && !line.starts_with("#") && equals != std::string::npos) {
      keys.emplace(line.substr(0, equals), line.substr(equals + 1));
    }
  }
  return keys;
}

TEST(SystemdUnit, RestartsAfterAFailureButNotAfterAConfigurationFault) {
  const std::string unit = ReadText(kRepository / "packaging/orvo-agent.service");
  const auto service = UnitSection(unit, "Service");
  const auto value = [&](const std::string& key) {
    EXPECT_EQ(service.count(key), 1u) << key;
    const auto found = service.find(key);
    return found == service.end() ? std::string() : found->second;
  };
  EXPECT_EQ(value("ExecStart"), "/usr/bin/orvo-agent -config " + std::string(kConfigPath));
  EXPECT_EQ(value("ExecCondition"),
            "/usr/libexec/orvo-agent/has-server " + std::string(kConfigPath));
  EXPECT_EQ(value("Restart"), "on-failure");
  EXPECT_FALSE(service.contains("User")) << "scripts, ping and deployments need root";
  // A private /tmp would show scripts and file hashes another file than the host's /tmp/x.
  EXPECT_FALSE(service.contains("PrivateTmp")) << "scripts and file_hash must see the host's /tmp";

  // The exit statuses of a bad configuration and of a bad command line, as the agent gives
  // them, are the ones that stop the restarts.
  const std::set<std::string> no_restart = Words(value("RestartPreventExitStatus"), ' ');
  TempDir dir;
  const Finished unconfigured = RunAgent(
      ORVO_AGENT_BINARY,
      {"-config", dir.Write("config.yaml", ReadText(kRepository / "packaging/config.yaml"))});
  EXPECT_EQ(LogMessages(unconfigured.err),
            std::vector<std::string>{"server_url and agent_token are required in config"});
  const Finished misused = RunAgent(ORVO_AGENT_BINARY, {"-no-such-flag"});
  for (const int status : {unconfigured.exit_code, misused.exit_code}) {
    EXPECT_TRUE(no_restart.contains(std::to_string(status))) << status;
  }
  EXPECT_EQ(no_restart, (std::set<std::string>{"1", "2"}));

  // Stopping waits for a running script to reach its deadline: 30 s unless the server gives
  // one, so the stop timeout is a good deal longer.
  const std::string stop_timeout = value("TimeoutStopSec");
  ASSERT_TRUE(stop_timeout.ends_with("min")) << stop_timeout;
  EXPECT_GE(std::atoi(stop_timeout.c_str()) * 60, 5 * 30) << stop_timeout;
}

TEST(SystemdUnit, SystemdReadsEveryLineWithoutAWarning) {
  const fs::path analyze = "/usr/bin/systemd-analyze";
  if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is missing (Debian's systemd)";
  // The checker wants the programs the unit names to exist: point them at this repository's
  // start condition and this build's agent.
  std::string unit = ReadText(kRepository / "packaging/orvo-agent.service");
  const std::pair<std::string, std::string> programs[] = {
      {"/usr/bin/orvo-agent", ORVO_AGENT_BINARY},
      {"/usr/libexec/orvo-agent/has-server", (kRepository / "packaging/has-server").string()},
  };
  for (const auto& [installed, here] : programs) {
    const auto at = unit.find("=" + installed + " ");
    ASSERT_NE(at, std::string::npos) << installed;
    unit.replace(at + 1, installed.size(), here);
  }
  TempDir dir;
  const auto checked =
      RunTool({analyze.string(), "verify", "--man=no", dir.Write("orvo-agent.service", unit)});
  EXPECT_TRUE(checked.Succeeded()) << checked.ErrorText();
  EXPECT_EQ(checked.output, "");
}

TEST(StartCondition, TheServiceWaitsUntilTheConfigurationNamesAServer) {
  const struct {
    const char* config;
    bool starts;
  } cases[] = {
      {"server_url: https://mon.example.com\n", true},
      {"server_url: \"https://mon.example.com\"\n", true},
      {"agent_token: t\nserver_url: 'http://127.0.0.1:8080' # the lab\n", true},
      {"server_url : http://mon\r\n", true},
      {"server_url: \"\"\n", false},
      {"server_url: ''\n", false},
      {"server_url:\n", false},
      {"server_url: ~\n", false},
      {"server_url: # set me\n", false},
      {"# server_url: https://mon.example.com\n", false},
      {"nested:\n  server_url: https://mon.example.com\n", false},
      {"", false},
  };
  TempDir dir;
  const std::string condition = (kRepository / "packaging/has-server").string();
  for (const auto& c : cases) {
    const auto run = RunTool({condition, dir.Write("config.yaml", c.config)});
    EXPECT_EQ(run.Succeeded(), c.starts) << c.config << run.output;
    EXPECT_EQ(run.output, "") << c.config;
  }
  EXPECT_FALSE(RunTool({condition, dir.path() + "/missing.yaml"}).Succeeded());
  // As packaged: no server yet, so no start.
  EXPECT_FALSE(RunTool({condition, (kRepository / "packaging/config.yaml").string()}).Succeeded());
}

// The record of the YAML reader's ground truth for an empty file: every key with its default.
nlohmann::json ReaderDefaults() {
  const nlohmann::json vectors = LoadVectors("yaml_config.json");
  for (const auto& c : vectors["cases"]) {
    if (c["document"] == "") return c["decoded"];
  }
  return nullptr;
}

TEST(PackagedConfiguration, ListsEveryKeyOfTheReaderWithItsDefault) {
  const std::string text = ReadText(kRepository / "packaging/config.yaml");
  const nlohmann::json defaults = ReaderDefaults();
  ASSERT_TRUE(defaults.is_object());

  const YAML::Node document = YAML::Load(text);
  std::set<std::string> keys;
  for (const auto& pair : document) {
    const std::string key = pair.first.Scalar();
    keys.insert(key);
    if (!defaults.contains(key)) continue;
    const nlohmann::json& expected = defaults[key];
    const std::string written = pair.second.Scalar();
    if (expected.is_string()) {
      EXPECT_EQ(written, expected.get<std::string>()) << key;
    } else {
      EXPECT_EQ(written, expected.dump()) << key;
    }
  }
  std::set<std::string> reader_keys;
  for (const auto& [key, value] : defaults.items()) reader_keys.insert(key);
  EXPECT_EQ(keys, reader_keys);

  // Each of those keys is one the agent's reader takes (a list where a value belongs is an
  // error for its keys only), and every key comes with a comment line above it.
  ASSERT_TRUE(config::ParseConfig("no_such_key: [1]\n", kConfigPath).ok());
  for (const std::string& key : keys) {
    EXPECT_FALSE(config::ParseConfig(key + ": [1]\n", kConfigPath).ok()) << key;
    EXPECT_NE(text.find("\n" + key + ":"), std::string::npos) << key;
    const auto at = text.find("\n" + key + ":");
    const auto comment_start = text.rfind('\n', at - 1) + 1;
    EXPECT_EQ(text[comment_start], '#') << key << " has no comment";
  }

  // Read by the agent, the file gives exactly the defaults.
  auto packaged = config::ParseConfig(text, kConfigPath);
  auto empty = config::ParseConfig("", kConfigPath);
  ASSERT_TRUE(packaged.ok()) << packaged.error().message;
  ASSERT_TRUE(empty.ok());
  const auto fields = [](const config::Config& c) {
    return std::make_tuple(c.ServerURL, c.AgentToken, c.IntervalSec, c.NetworkIntervalSec,
                           c.HeartbeatIntervalSec, c.Hostname, c.InstallDir, c.AgentScpDir,
                           c.ScriptsSyncInterval, c.InsecureTLS, c.PayloadKey, c.EncryptPayload);
  };
  EXPECT_TRUE(fields(*packaged) == fields(*empty));
}

}  // namespace
}  // namespace orvo::testkit
