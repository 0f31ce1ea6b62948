// The secrets file, files only their owner may read, the token comparison, and the agent
// settings that --init writes.
#include "devserver/secrets.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "config/config.h"
#include "devserver/private_file.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/files.h"
#include "testing/temp_dir.h"

namespace orvo::devserver {
namespace {

namespace fs = std::filesystem;

TEST(ParseSecrets, NeedsAHeaderSafeTokenAndAKey) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  };
  // Error texts are compared whole, so rewording a message in ParseSecrets breaks its row. Bare
  // numbers such as 1234 are accepted as texts, while a list is not. In the "a\\nb" row C++ leaves
  // a backslash and an n, which YAML's double quotes turn into a real newline inside the token.
  const Case cases[] = {
      {"agent_token: \"t-1\"\npayload_key: \"k\"\n", nullptr},
      {"agent_token: 1234\npayload_key: 5678\n", nullptr},
      {"payload_key: k\n", "agent_token is missing"},
      {"agent_token: t\n", "payload_key is missing"},
      {"agent_token: \"a b\"\npayload_key: k\n",
       "agent_token must be printable ASCII without blanks"},
      {"agent_token: \"a\\nb\"\npayload_key: k\n",
       "agent_token must be printable ASCII without blanks"},
      {"agent_token: t\npayload_key: \"   \"\n", "payload_key is empty"},
      {"agent_token: [t]\npayload_key: k\n", "agent_token must be a text"},
      {"- t\n", "expected a mapping with agent_token and payload_key"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto secrets = ParseSecrets(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(secrets.ok()) << secrets.error().message;
    } else {
      ASSERT_FALSE(secrets.ok());
      EXPECT_EQ(secrets.error().message, c.error);
    }
  }
}

TEST(LoadSecrets, RefusesAFileThatGroupOrOthersMayReadOrWrite) {
  testkit::TempDir dir;
  const std::string path = dir.Write("secrets.yaml", "agent_token: t\npayload_key: k\n");
  // Each refused mode adds a single forbidden bit to owner_read, so a check that misses one of the
  // four fails on its own row. Owner read alone is enough to load.
  const std::pair<fs::perms, bool> cases[] = {
      {fs::perms::owner_read | fs::perms::owner_write, true},
      {fs::perms::owner_read, true},
      {fs::perms::owner_read | fs::perms::group_read, false},
      {fs::perms::owner_read | fs::perms::others_read, false},
      {fs::perms::owner_read | fs::perms::group_write, false},
      {fs::perms::owner_read | fs::perms::others_write, false},
  };
  for (const auto& [perms, accepted] : cases) {
    // Replacing the whole mode keeps a bit of the previous row, such as group_read, from causing
    // the next refusal.
    fs::permissions(path, perms, fs::perm_options::replace);
    auto secrets = LoadSecrets(path);
    EXPECT_EQ(secrets.ok(), accepted) << static_cast<unsigned>(perms);
  }
  // The message quotes the mode in octal, so a known one is set first; the loop's last row left
  // 0402.
  fs::permissions(path, fs::perms(0644), fs::perm_options::replace);
  auto refused = LoadSecrets(path);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message,
            path + " is readable by group or others (mode 0644); run: chmod 600 " + path);
}

TEST(WriteNewFile, CreatesWithTheModeAndNeverReplacesOrFollowsALink) {
  testkit::TempDir dir;
  const std::string path = dir.path() + "/s.yaml";
  ASSERT_TRUE(WriteNewFile(path, "secret", 0600).ok());
  EXPECT_EQ(fs::status(path).permissions(), fs::perms(0600));
  EXPECT_EQ(*platform::ReadFile(path), "secret");

  auto again = WriteNewFile(path, "other", 0600);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message, "create " + path + ": file exists");
  // Read again after the refusal, because the error alone would not show that the old content
  // survived.
  EXPECT_EQ(*platform::ReadFile(path), "secret");

  // fs::exists follows links and reports a dangling one as absent, so a writer relying on such a
  // check could create target through it. The link's own name has to count as taken.
  const std::string target = dir.path() + "/target";
  const std::string link = dir.path() + "/link";
  fs::create_symlink(target, link);  // dangling
  EXPECT_FALSE(WriteNewFile(link, "secret", 0600).ok());
  EXPECT_FALSE(fs::exists(target));

  // Nothing of the staging is left behind.
  std::size_t entries = 0;
  // The two entries are s.yaml and the link itself, which is listed although its target is
  // missing. A leftover temporary file would make three.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST(MakeSecrets, FreshTokenAndA32ByteKeyEachTime) {
  auto first = MakeSecrets();
  auto second = MakeSecrets();
  ASSERT_TRUE(first.ok() && second.ok());
  // 128 bits at four bits per hexadecimal digit make 32 characters.
  EXPECT_EQ(first->agent_token.size(), 32u);
  EXPECT_NE(first->agent_token, second->agent_token);
  EXPECT_NE(first->payload_key, second->payload_key);
  auto key = payloadcrypto::deriveKey(first->payload_key);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->key.size(), 32u);
  EXPECT_FALSE(key->hashed) << "the key text is the key's bytes, not a passphrase";
  // The generated values must come back unchanged through the file's text, so SecretsText and
  // ParseSecrets have to agree on quoting.
  auto parsed = ParseSecrets(SecretsText(*first));
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->agent_token, first->agent_token);
  EXPECT_EQ(parsed->payload_key, first->payload_key);
}

TEST(AgentConfigSnippet, TheAgentsOwnConfigurationReaderTakesItAsMeant) {
  // A token of digits only would be a number to YAML unless quoted.
  const Secrets secrets{"12345678", "7t37ICtgYtr3xTNOGR-hkZDoxzjNJm_4BJepHgK51cN"};
  auto plain = config::ParseConfig(AgentConfigSnippet(secrets, "http://127.0.0.1:8080", false),
                                   "/tmp/agent.yaml");
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(plain->ServerURL, "http://127.0.0.1:8080");
  EXPECT_EQ(plain->AgentToken, "12345678");
  EXPECT_EQ(plain->PayloadKey, secrets.payload_key);
  EXPECT_TRUE(plain->EncryptPayload);
  EXPECT_FALSE(plain->InsecureTLS);

  // Brackets and colons carry meaning in YAML, so an IPv6 origin checks that the address survives
  // as one text.
  auto tls = config::ParseConfig(AgentConfigSnippet(secrets, "https://[::1]:8443", true),
                                 "/tmp/agent.yaml");
  ASSERT_TRUE(tls.ok()) << tls.error().message;
  EXPECT_EQ(tls->ServerURL, "https://[::1]:8443");
  EXPECT_TRUE(tls->InsecureTLS);
}

TEST(SecretsEqual, OnlyTheSameBytesMatch) {
  EXPECT_TRUE(SecretsEqual("tok", "tok"));
  EXPECT_TRUE(SecretsEqual("", ""));
  // A shorter and a longer text with the same start, a case change, a trailing newline and a
  // different last byte: no trimming or case folding may make them match.
  for (const char* other : {"", "to", "tokk", "Tok", "tok\n", "tol"}) {
    EXPECT_FALSE(SecretsEqual("tok", other)) << other;
  }
}

}  // namespace
}  // namespace orvo::devserver
