#include "encoding/http_text.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace orvo::encoding {
namespace {

TEST(HttpText, TokensAreLettersDigitsAndTheListedMarksOnly) {
  struct Case {
    std::string_view text;
    bool token;
  };
  const Case cases[] = {
      {"GET", true},
      {"X-Custom_1", true},
      {"!#$%&'*+-.^_`|~", true},
      {"", false},
      {"GET ", false},
      {"a:b", false},
      {"a\"b", false},
      {"a/b", false},
      {"a@b", false},
      {"(", false},
      {"a\tb", false},
      {"caf\xC3\xA9", false},
      {std::string_view("a\0b", 3), false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsToken(c.text), c.token) << c.text;
}

TEST(HttpText, HeaderValuesRefuseControlCharactersButTheTab) {
  struct Case {
    std::string_view value;
    bool valid;
  };
  const Case cases[] = {
      {"", true},          {"text with spaces", true},
      {"tab\there", true}, {"\x80\xFF bytes beyond ASCII", true},
      {"a\rb", false},     {"a\nb", false},
      {"del\x7F", false},  {std::string_view("nul\0", 4), false},
      {"\x1F", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsValidHeaderValue(c.value), c.valid) << c.value;
}

TEST(HttpText, TrimsSpacesAndTabsOnly) {
  EXPECT_EQ(TrimHttpBlanks(" \t a b \t"), "a b");
  EXPECT_EQ(TrimHttpBlanks(" \t "), "");
  EXPECT_EQ(TrimHttpBlanks(""), "");
  EXPECT_EQ(TrimHttpBlanks("\va\r"), "\va\r");
}

TEST(HttpText, NamesTheOperationAfterTheMethodWithItsFirstLetterAsWritten) {
  EXPECT_EQ(HttpOperationName("POST"), "Post");
  EXPECT_EQ(HttpOperationName("GET"), "Get");
  EXPECT_EQ(HttpOperationName(""), "Get");
  EXPECT_EQ(HttpOperationName("pOST"), "post");
  EXPECT_EQ(HttpOperationName("M-SEARCH"), "M-search");
}

TEST(HttpText, ReplaysAndStatesLengthsByTheExactMethodName) {
  struct Case {
    std::string_view method;
    bool has_body;
    bool replayable;
    bool states_length;
  };
  const Case cases[] = {
      {"GET", false, true, false},   {"HEAD", false, true, false},  {"OPTIONS", false, true, false},
      {"TRACE", false, true, false}, {"GET", true, false, true},    {"POST", false, false, true},
      {"PUT", false, false, true},   {"PATCH", false, false, true}, {"DELETE", false, false, false},
      {"DELETE", true, false, true}, {"get", false, false, false},  {"post", false, false, false},
  };
  for (const Case& c : cases) {
    // A request sends a body when it states a length, as the transport decides it.
    const bool sends_body = StatesBodyLength(c.method, c.has_body);
    EXPECT_EQ(sends_body, c.states_length) << c.method << " body " << c.has_body;
    EXPECT_EQ(IsReplayable(c.method, sends_body), c.replayable) << c.method;
  }
}

TEST(HttpText, FindsTheFirstHeaderOfANameWhateverItsCase) {
  struct Header {
    std::string name;
    std::string value;
  };
  const std::vector<Header> headers = {
      {"Content-Type", "text/plain"},
      {"location", "/first"},
      {"Location", "/second"},
      {"X-Empty", ""},
  };
  EXPECT_EQ(FirstHeaderValue(headers, "Location"), "/first");
  EXPECT_EQ(FirstHeaderValue(headers, "CONTENT-TYPE"), "text/plain");
  EXPECT_EQ(FirstHeaderValue(headers, "X-Empty"), "");
  EXPECT_EQ(FirstHeaderValue(headers, "Content"), "");
  EXPECT_EQ(FirstHeaderValue(std::vector<Header>{}, "Location"), "");
}

}  // namespace
}  // namespace orvo::encoding
