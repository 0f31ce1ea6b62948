#include "platform/linux/os_release_linux.h"

#include <gtest/gtest.h>

namespace orvo::platform {
namespace {

TEST(ParseOsRelease, ReadsADebianFile) {
  const OsRelease release = ParseOsRelease(
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "VERSION=\"12 (bookworm)\"\n"
      "VERSION_CODENAME=bookworm\n"
      "ID=debian\n"
      "HOME_URL=\"https://www.debian.org/\"\n");
  EXPECT_EQ(release.id, "debian");
  EXPECT_EQ(release.version_id, "12");
}

TEST(ParseOsRelease, UnquotesValuesAsTheShellDoes) {
  const struct {
    const char* text;
    const char* id;
  } cases[] = {
      {"ID=fedora", "fedora"},
      {"ID=\"ubuntu\"", "ubuntu"},
      {"ID='arch'", "arch"},
      {"ID=\"deb\"'i'an", "debian"},                  // pieces join into one word
      {"ID=\"a\\\"b\\\\c\\$d\\`e\"", "a\"b\\c$d`e"},  // the four escapes
      {"ID=\"a\\nb\"", "a\\nb"},                      // other backslashes stay
      {"ID='a\\\"b'", "a\\\"b"},                      // single quotes take all
      {"ID=my\\ os", "my os"},                        // unquoted backslash escapes
      {"ID=\"two words\"", "two words"},
      {"ID=one two", "one"},  // a blank ends the word
      {"ID=fedora # the family", "fedora"},
      {"ID=\"line\\\njoined\"", "linejoined"},  // backslash-newline joins
      {"ID=\"multi\nline\"", "multi\nline"},
      {"ID=debian\r\n", "debian"},  // CR LF line ends
      {"  ID = debian", "debian"},  // blanks round the key
      {"ID=", ""},
      {"ID=\"\"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseOsRelease(c.text).id, c.id) << c.text;
  }
}

TEST(ParseOsRelease, LastAssignmentWinsAndCommentsBlankLinesAndNoiseAreSkipped) {
  const OsRelease release = ParseOsRelease(
      "# ID=commented\n"
      "   # VERSION_ID=commented\n"
      "\n"
      "ID=first\n"
      "not an assignment\n"
      "ID_LIKE=\"rhel fedora\"\n"
      "XID=other\n"
      "VERSION_ID_EXTRA=9\n"
      "VERSION=\"9 (Blue)\"\n"
      "PRETTY_NAME=\"spans\n"
      "ID=inside a quote\"\n"
      "\t\n"
      "ID=second\n"
      "VERSION_ID=9.3\n");
  EXPECT_EQ(release.id, "second");
  EXPECT_EQ(release.version_id, "9.3");
}

TEST(ParseOsRelease, MissingKeysGiveEmptyTexts) {
  for (const char* text : {"", "\n\n", "# only a comment\n", "NAME=Linux\nVERSION=1\n"}) {
    const OsRelease release = ParseOsRelease(text);
    EXPECT_EQ(release.id, "") << text;
    EXPECT_EQ(release.version_id, "") << text;
  }
}

TEST(ParseOsRelease, AnOpenQuoteDropsItsAssignmentAndEverythingAfter) {
  const OsRelease release = ParseOsRelease(
      "ID=kept\n"
      "VERSION_ID=\"1\n"
      "ID=swallowed\n");
  EXPECT_EQ(release.id, "kept");
  EXPECT_EQ(release.version_id, "");

  EXPECT_EQ(ParseOsRelease("VERSION_ID=2\nID='open\n").version_id, "2");
  EXPECT_EQ(ParseOsRelease("VERSION_ID=2\nID='open\n").id, "");
}

}  // namespace
}  // namespace orvo::platform
