// The command line, and which addresses and Host headers count as this machine.
#include "devserver/options.h"

#include <gtest/gtest.h>

#include "devserver/loopback.h"

namespace orvo::devserver {
namespace {

TEST(ParseOptions, ReadsEveryOptionInBothForms) {
  auto options =
      ParseOptions({"--secrets", "s.yaml", "--directives=d.yaml", "--log", "x.jsonl", "--listen",
                    "127.0.0.2", "--port=0", "--tls-cert", "c.pem", "--tls-key", "k.pem"});
  ASSERT_TRUE(options.ok()) << options.error().message;
  EXPECT_EQ(options->secrets_path, "s.yaml");
  EXPECT_EQ(options->directives_path, "d.yaml");
  EXPECT_EQ(options->log_path, "x.jsonl");
  EXPECT_EQ(options->address, "127.0.0.2");
  EXPECT_EQ(options->port, 0);
  ASSERT_TRUE(options->tls.has_value());
  EXPECT_EQ(options->tls->certificate_path, "c.pem");
  EXPECT_EQ(options->tls->key_path, "k.pem");
  EXPECT_FALSE(options->init);

  auto defaults = ParseOptions({"--secrets", "s.yaml"});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->address, "127.0.0.1");
  EXPECT_EQ(defaults->port, 8080);
  EXPECT_EQ(defaults->log_path, "orvo-devserver.jsonl");
  EXPECT_FALSE(defaults->tls.has_value());
}

TEST(ParseOptions, RefusesWhatWouldBeUnsafeOrIncomplete) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case cases[] = {
      {{}, "--secrets FILE is required"},
      {{"--secrets", "s", "--listen", "0.0.0.0"},
       "refusing to listen on 0.0.0.0, which is not a loopback address; give "
       "--allow-non-loopback to do so"},
      {{"--secrets", "s", "--listen", "192.168.1.5"}, nullptr},
      {{"--secrets", "s", "--listen", "::"}, nullptr},
      {{"--secrets", "s", "--token", "t"},
       "the token and key are read from the --secrets file only: on the command line every "
       "user of this machine could read them"},
      {{"--secrets", "s", "--payload-key=k"}, nullptr},
      {{"--secrets", "s", "--port", "65536"},
       "--port must be a number from 0 to 65535, not \"65536\""},
      {{"--secrets", "s", "--port", "80x"}, "--port must be a number from 0 to 65535, not \"80x\""},
      {{"--secrets", "s", "--tls-cert", "c"}, "--tls-cert and --tls-key go together"},
      {{"--secrets"}, "--secrets needs a value"},
      {{"--secrets", "s", "--bogus"}, "unknown option --bogus"},
      {{"--secrets", "s", "--init=yes"}, "--init takes no value"},
      {{"--init", "--secrets", "s"}, "--init needs --agent-config FILE for the agent settings"},
      {{"--init", "--secrets", "s", "--agent-config", "a", "--port", "0"},
       "--init needs a fixed --port for the agent settings"},
      {{"--secrets", "s", "--agent-config", "a"}, "--agent-config goes with --init"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& arg : c.args) joined += arg + " ";
    SCOPED_TRACE(joined);
    auto options = ParseOptions(c.args);
    ASSERT_FALSE(options.ok());
    if (c.error != nullptr) {
      EXPECT_EQ(options.error().message, c.error);
    }
  }

  auto allowed = ParseOptions({"--secrets", "s", "--listen", "0.0.0.0", "--allow-non-loopback"});
  ASSERT_TRUE(allowed.ok()) << allowed.error().message;
  EXPECT_TRUE(allowed->allow_non_loopback);
}

TEST(Loopback, AddressesThatStayOnThisMachine) {
  for (const char* address :
       {"127.0.0.1", "127.1.2.3", "127.255.255.255", "::1", "localhost", "LocalHost"}) {
    EXPECT_TRUE(IsLoopbackAddress(address)) << address;
  }
  for (const char* address : {"0.0.0.0", "::", "128.0.0.1", "10.0.0.1", "127.0.0", "127.0.0.1.5",
                              "127.0.0.256", "0177.0.0.1", "127.00.0.1", "127.0.0.1 ",
                              "localhost.example", "::ffff:127.0.0.1", "", "127..0.1"}) {
    EXPECT_FALSE(IsLoopbackAddress(address)) << address;
  }
}

TEST(Loopback, HostHeadersThatNameThisMachine) {
  for (const char* host :
       {"127.0.0.1", "127.0.0.1:8080", "localhost:1", "[::1]", "[::1]:8443", "LOCALHOST"}) {
    EXPECT_TRUE(IsLoopbackHostHeader(host)) << host;
  }
  for (const char* host :
       {"", "evil.example", "evil.example:8080", "127.0.0.1:", "127.0.0.1:x", "[::1", "[::2]:80",
        "[::1]x", "localhost.evil.example", "127.0.0.1.evil.example", "10.0.0.1:8080"}) {
    EXPECT_FALSE(IsLoopbackHostHeader(host)) << host;
  }
}

}  // namespace
}  // namespace orvo::devserver
