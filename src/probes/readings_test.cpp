#include <string>

#include <gtest/gtest.h>

#include "probes/probes.h"

namespace orvo::probes {
namespace {

TEST(SlugifyTest, TableOfNames) {
  const struct {
    std::string name;
    std::string slug;
  } cases[] = {
      {"Web Front-End", "web_front_end"},
      {"API 2.1 (EU)", "api_2_1__eu"},  // runs of "_" are kept
      {"Core Switch", "core_switch"},
      {"core-switch", "core_switch"},
      {" - -  ", "probe"},
      {"", "probe"},
      {"!!!", "probe"},
      {"  db\tprimary  ", "db_primary"},
      {"__x__", "x"},
      {"Zürich Gateway", "z_rich_gateway"},  // one "_" per character, not per byte
      {"ÄÖÜ", "probe"},
      {"a\xff"
       "b",
       "a_b"},                          // an invalid byte is one character
      {"\xC4\xB0stanbul", "istanbul"},  // U+0130 lower-cases to an ASCII i
      {"\u00a0edge\u3000", "edge"},     // Unicode white space is trimmed
      {std::string(60, 'a'), std::string(48, 'a')},
      // The cut at 48 bytes may leave a trailing "_".
      {std::string(47, 'a') + " tail", std::string(47, 'a') + "_"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slugify(c.name), c.slug) << c.name;
  }
}

TEST(ShortProbeErrorTest, TableOfTexts) {
  const std::string hundred(100, 'x');
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"dial tcp 10.0.0.9:443: connect: connection refused", "connection refused"},
      {"i/o timeout", "timeout"},
      {"Request timed out.", "timeout"},
      {"Destination Host Unreachable", "host unreachable"},
      {"", "host unreachable"},
      {" \n\t ", "host unreachable"},
      {"status 503 not allowed", "status 503 not allowed"},
      {hundred, std::string(80, 'x')},
      {"connect: Network is unreachable", "network unreachable"},
      {"connect: no route to host", "no route to host"},
      // The order of the tests decides when a text names two causes.
      {"connection refused after timeout", "timeout"},
      {"PING 10.0.0.9 (10.0.0.9) 56(84) bytes of data.\n\n--- 10.0.0.9 ping statistics ---",
       "host unreachable"},
      {"ping 10.0.0.9", "host unreachable"},
      {"\xC4\xB1ping x", "\xC4\xB1ping x"},
      {"p\xC4\xB1ng x", "host unreachable"},  // U+0131 upper-cases to I
      {"PINGER failed", "PINGER failed"},
      {"sent 64 Bytes Of Data and gave up", "host unreachable"},
      {"  first line  \nsecond line", "first line"},
      {"\n\nbody after blank lines\nmore", "body after blank lines"},
      // The cut counts bytes and may split a character.
      {std::string(79, 'a') + "\xC3\xA9"
                              "b",
       std::string(79, 'a') + "\xC3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shortProbeError(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace orvo::probes
