#include "config/config.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>

#include "config/decode.h"
#include "config/expect_config_test.h"
#include "testing/temp_dir.h"
#include "testing/vectors.h"

namespace orvo::config {
namespace {

constexpr std::int64_t kMinInt64 = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMaxInt64 = std::numeric_limits<std::int64_t>::max();

using testkit::TempDir;

// The decoded record as the vectors spell it, for field-by-field comparison.
void ExpectDecodedEquals(const nlohmann::json& want, const DecodedConfig& got) {
  const Config& c = got.settings;
  EXPECT_EQ(c.ServerURL, want["server_url"].get<std::string>());
  EXPECT_EQ(c.AgentToken, want["agent_token"].get<std::string>());
  EXPECT_EQ(c.IntervalSec, want["interval_sec"].get<std::int64_t>());
  EXPECT_EQ(c.NetworkIntervalSec, want["network_interval_sec"].get<std::int64_t>());
  EXPECT_EQ(c.HeartbeatIntervalSec, want["heartbeat_interval_sec"].get<std::int64_t>());
  EXPECT_EQ(c.Hostname, want["hostname"].get<std::string>());
  EXPECT_EQ(c.InstallDir, want["install_dir"].get<std::string>());
  // The vectors were recorded on Linux, where the default managed directory is spelled with
  // slashes; elsewhere it is the system's own spelling of the same directory.
  const std::string want_scp_dir = want["agent_scp_dir"].get<std::string>();
  EXPECT_EQ(c.AgentScpDir,
            want_scp_dir == "/opt/orvo-agent/agent-scp" ? DefaultScpDir() : want_scp_dir);
  EXPECT_EQ(c.ScriptsSyncInterval, want["scripts_sync_interval_sec"].get<std::int64_t>());
  EXPECT_EQ(c.InsecureTLS, want["insecure_tls"].get<bool>());
  EXPECT_EQ(c.PayloadKey, want["payload_key"].get<std::string>());
  EXPECT_EQ(c.EncryptPayload, want["encrypt_payload"].get<bool>());
  EXPECT_EQ(got.legacyScriptsDir, want["scripts_dir"].get<std::string>());
}

// Vector cases where this reader deliberately gives another outcome than Go's YAML v3 reader.
// None so far: keep each entry with its reason.
const std::set<int> kDeliberateDifferences = {};

TEST(ConfigVectors, DecodeAndLoadAgreeWithGoYamlReader) {
  const nlohmann::json vectors = testkit::LoadVectors("yaml_config.json");
  ASSERT_GT(vectors["cases"].size(), 100u);
  TempDir dir;
  for (const nlohmann::json& c : vectors["cases"]) {
    const int id = c["id"].get<int>();
    SCOPED_TRACE("case " + std::to_string(id) + ": " + c["name"].get<std::string>());
    if (kDeliberateDifferences.count(id) != 0) continue;
    const std::string document = testkit::FromHex(c["document_hex"].get<std::string>());
    const bool want_ok = c["ok"].get<bool>();

    const Result<DecodedConfig> decoded = DecodeConfig(document);
    ASSERT_EQ(decoded.ok(), want_ok) << (decoded.ok() ? "decoded" : decoded.error().message);
    if (want_ok) {
      ExpectDecodedEquals(c["decoded"], *decoded);
    } else {
      EXPECT_TRUE(decoded.error().message.starts_with("yaml: ")) << decoded.error().message;
    }

    const std::string path = dir.Write("case" + std::to_string(id) + ".yaml", document);
    const Result<Config> loaded = Load(path);
    EXPECT_EQ(loaded.ok(), want_ok);
  }
}

TEST(ConfigDecode, ErrorsNameTheLineAndTheProblem) {
  struct Case {
    const char* document;
    const char* error;
  };
  const Case cases[] = {
      {"interval_sec: 30\ninterval_sec: 40\n",
       "yaml: line 2: mapping key \"interval_sec\" already defined at line 1"},
      {"hostname: a\n\ninterval_sec: \"60\"\n",
       "yaml: line 3: interval_sec wants an integer, not the text \"60\""},
      {"interval_sec: abc\nnetwork_interval_sec: def\n",
       "yaml: line 1: interval_sec wants an integer, not the text \"abc\"; "
       "line 2: network_interval_sec wants an integer, not the text \"def\""},
      {"insecure_tls: 1\n", "yaml: line 1: insecure_tls wants a boolean, not the integer \"1\""},
      {"hostname:\n  - a\n", "yaml: line 2: hostname wants a text, not a list"},
      {"interval_sec: 9223372036854775808\n",
       "yaml: line 1: interval_sec: \"9223372036854775808\" is out of the integer range"},
      {"- a\n", "yaml: line 1: the top level must be a mapping of settings, not a list"},
      {"a: 1\n  b: 2\n", "yaml: line 2: illegal map value"},
      {"a: 1\nb: c\xff\n", "yaml: line 2: invalid UTF-8"},
      {"hostname: \"web01\ninterval_sec: 30\n",
       "yaml: line 1: quoted text is not closed before the end of the file"},
      // yaml-cpp stops at the escape and names its end-of-input marker, a control byte.
      {"hostname: \"web01\\", "yaml: line 1: quoted text is not closed before the end of the file"},
      // A long value is cut before the character that passes 40 bytes, not inside it.
      {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\xc3\xa9\n",
       "yaml: line 1: the top level must be a mapping of settings, not the text "
       "\"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa...\""},
      // It names the first byte of a two-byte character; the message stays valid UTF-8.
      {"hostname: \"a\\\xc3\xa9\"\n", "yaml: line 1: unknown escape character: \xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    const Result<DecodedConfig> decoded = DecodeConfig(c.document);
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error().message, c.error);
  }
}

// Documents outside the shared vectors: outcomes by the rules of Go's YAML v3 reader, except
// where the case's name says that this reader differs.
TEST(ConfigDecode, DocumentsBeyondTheVectors) {
  struct Case {
    const char* name;
    std::string document;
    bool ok;
    std::function<void(const DecodedConfig&)> check;
  };
  const Case cases[] = {
      {"08 is not octal but reads as the float 8", "interval_sec: 08\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 8); }},
      {"sign after a binary prefix", "interval_sec: 0b-101\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, -5); }},
      {"negative hex", "interval_sec: -0x10\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, -16); }},
      {"float 2^63 saturates (Go's result depends on the CPU)",
       "interval_sec: 9223372036854775808.0\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, kMaxInt64); }},
      {"float above 2^63 is refused", "interval_sec: 9.3e18\n", false, nullptr},
      {"float below the range turns into the minimum", "interval_sec: -1e19\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, kMinInt64); }},
      {"float underflow reads as zero", "interval_sec: 1e-400\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 0); }},
      {"float overflow is text", "interval_sec: 1e400\n", false, nullptr},
      {"hex above int64", "interval_sec: 0x8000000000000000\n", false, nullptr},
      {"underscores in a fraction", "interval_sec: 4_5.9\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 45); }},
      {"!!float tag on an integer", "interval_sec: !!float 60\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 60); }},
      {"!!int tag on a word fails even for a text field", "hostname: !!int abc\n", false, nullptr},
      {"!!bool tag on an old boolean word", "insecure_tls: !!bool yes\n", false, nullptr},
      {"local tag keeps an old boolean word", "insecure_tls: !flag on\n", true,
       [](const DecodedConfig& d) { EXPECT_TRUE(d.settings.InsecureTLS); }},
      {"!!str with no text sets an empty text", "install_dir: !!str\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.InstallDir, ""); }},
      {"!!binary is refused (Go decodes the base64)", "payload_key: !!binary aGVsbG8=\n", false,
       nullptr},
      {"unknown key may hold a duplicate inside", "extra: {a: 1, a: 2}\ninterval_sec: 30\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 30); }},
      {"two null keys are the same key", "~: a\n~: b\n", false, nullptr},
      {"a list as a key", "? [a]\n: x\n", false, nullptr},
      {"merge list: the first mapping wins",
       "a: &a {interval_sec: 20}\nb: &b {interval_sec: 30, hostname: b}\n<<: [*a, *b]\n", true,
       [](const DecodedConfig& d) {
         EXPECT_EQ(d.settings.IntervalSec, 20);
         EXPECT_EQ(d.settings.Hostname, "b");
       }},
      {"merged value of the wrong kind", "a: &a {interval_sec: x}\n<<: *a\n", false, nullptr},
      {"merged value shadowed by the file's own key",
       "a: &a {interval_sec: x}\n<<: *a\ninterval_sec: 20\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 20); }},
      {"merge of a text", "<<: abc\n", false, nullptr},
      {"mapping merging itself", "&x {<<: *x, interval_sec: 20}\n", false, nullptr},
      {"alias cycle in an unknown key", "a: &x [*x]\ninterval_sec: 20\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 20); }},
      {"unclosed single quote in an unknown key swallows the rest",
       "extra: 'abc\ninterval_sec: 30\n", false, nullptr},
      {"closed quote with a doubled quote last", "hostname: 'it'''\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.Hostname, "it'"); }},
      {"closed quote after a tag and an anchor", "hostname: !!str &h \"web01\"\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.Hostname, "web01"); }},
      {"escaped quote does not close", "hostname: \"web01\\\"\n", false, nullptr},
      {"DEL is a control character", "hostname: a\x7f\n", false, nullptr},
      {"nesting beyond about 500 levels is refused (Go allows 10000)",
       "extra: " + std::string(600, '[') + std::string(600, ']') + "\n", false, nullptr},
      {"nesting of 400 levels is fine",
       "extra: " + std::string(400, '[') + std::string(400, ']') + "\ninterval_sec: 20\n", true,
       [](const DecodedConfig& d) { EXPECT_EQ(d.settings.IntervalSec, 20); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<DecodedConfig> decoded = DecodeConfig(c.document);
    ASSERT_EQ(decoded.ok(), c.ok) << (decoded.ok() ? "decoded" : decoded.error().message);
    if (c.check) c.check(*decoded);
  }
}

TEST(ConfigLoad, CorrectsValuesAfterDecoding) {
  const char* kPath = "/etc/orvo-agent/config.yaml";
  const LoadCase cases[] = {
      {"empty file", "", kPath, [](Config&) {}},
      {"comments only", "# nothing\n", kPath, [](Config&) {}},
      {"interval below the floor", "interval_sec: 5\n", kPath,
       [](Config& c) { c.IntervalSec = 15; }},
      {"interval at the floor", "interval_sec: 15\n", kPath, [](Config& c) { c.IntervalSec = 15; }},
      {"interval zero", "interval_sec: 0\n", kPath, [](Config& c) { c.IntervalSec = 15; }},
      {"interval negative", "interval_sec: -7\n", kPath, [](Config& c) { c.IntervalSec = 15; }},
      {"network above the interval is capped", "interval_sec: 30\nnetwork_interval_sec: 45\n",
       kPath,
       [](Config& c) {
         c.IntervalSec = 30;
         c.NetworkIntervalSec = 30;
       }},
      {"network below the interval stays", "interval_sec: 30\nnetwork_interval_sec: 10\n", kPath,
       [](Config& c) {
         c.IntervalSec = 30;
         c.NetworkIntervalSec = 10;
       }},
      {"negative network stays", "interval_sec: 30\nnetwork_interval_sec: -5\n", kPath,
       [](Config& c) {
         c.IntervalSec = 30;
         c.NetworkIntervalSec = -5;
       }},
      {"cap uses the corrected interval", "interval_sec: 10\nnetwork_interval_sec: 12\n", kPath,
       [](Config& c) {
         c.IntervalSec = 15;
         c.NetworkIntervalSec = 12;
       }},
      {"cap to the corrected interval", "interval_sec: 10\nnetwork_interval_sec: 20\n", kPath,
       [](Config& c) {
         c.IntervalSec = 15;
         c.NetworkIntervalSec = 15;
       }},
      {"sync 299 is replaced by the default", "scripts_sync_interval_sec: 299\n", kPath,
       [](Config& c) { c.ScriptsSyncInterval = 3600; }},
      {"sync 0", "scripts_sync_interval_sec: 0\n", kPath,
       [](Config& c) { c.ScriptsSyncInterval = 3600; }},
      {"sync -1", "scripts_sync_interval_sec: -1\n", kPath,
       [](Config& c) { c.ScriptsSyncInterval = 3600; }},
      {"sync 300 stays", "scripts_sync_interval_sec: 300\n", kPath,
       [](Config& c) { c.ScriptsSyncInterval = 300; }},
      {"heartbeat -3 untouched", "heartbeat_interval_sec: -3\n", kPath,
       [](Config& c) { c.HeartbeatIntervalSec = -3; }},
      {"heartbeat 1 untouched", "heartbeat_interval_sec: 1\n", kPath,
       [](Config& c) { c.HeartbeatIntervalSec = 1; }},
      {"heartbeat 100000 untouched", "heartbeat_interval_sec: 100000\n", kPath,
       [](Config& c) { c.HeartbeatIntervalSec = 100000; }},
      {"agent_scp_dir with no value keeps the default", "agent_scp_dir:\n", kPath, [](Config&) {}},
      {"payload_key forces encryption", "payload_key: k\nencrypt_payload: false\n", kPath,
       [](Config& c) {
         c.PayloadKey = "k";
         c.EncryptPayload = true;
       }},
      {"encryption off without a key", "encrypt_payload: false\n", kPath,
       [](Config& c) { c.EncryptPayload = false; }},
      {"encryption off with an empty key", "payload_key: ''\nencrypt_payload: off\n", kPath,
       [](Config& c) { c.EncryptPayload = false; }},
      {"unknown key ignored", "colour: red\n", kPath, [](Config&) {}},
  };
  ExpectEachLoad(cases);
}

TEST(ConfigLoad, ValueOfTheWrongKindFails) {
  const Result<Config> loaded = ParseConfig("interval_sec: sixty\n", "/etc/orvo-agent/x.yaml");
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message,
            "yaml: line 1: interval_sec wants an integer, not the text \"sixty\"");
}

}  // namespace
}  // namespace orvo::config
