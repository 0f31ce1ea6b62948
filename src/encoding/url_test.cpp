#include "encoding/url.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/vectors.h"

namespace orvo::encoding {
namespace {

using nlohmann::json;

// A text field of a vector: its _hex form when the bytes are not valid UTF-8.
std::string Field(const json& object, const std::string& name) {
  if (object.contains(name + "_hex")) return testkit::FromHex(object[name + "_hex"]);
  return object.value(name, std::string());
}

bool IsMethodCase(const json& c) {
  return !c["ok"].get<bool>() && c["error"].get<std::string>().starts_with("net/http:");
}

TEST(ParseUrl, MatchesGosRequestUrlsPartByPart) {
  const json vectors = testkit::LoadVectors("url_request.json");
  int checked = 0;
  for (const json& c : vectors["cases"]) {
    if (IsMethodCase(c)) continue;
    const std::string input = Field(c, "url");
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + ": " + input);
    const Result<Url> url = ParseUrl(input);
    if (!c["ok"].get<bool>()) {
      ASSERT_FALSE(url.ok()) << url->String();
      EXPECT_EQ(url.error().message, c["error"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(url.ok()) << url.error().message;
    ++checked;
    const json& want = c["request"];
    EXPECT_EQ(url->scheme, Field(want, "scheme"));
    EXPECT_EQ(url->opaque, Field(want, "opaque"));
    EXPECT_EQ(url->Hostname(), Field(want, "hostname"));
    EXPECT_EQ(url->Port(), Field(want, "port"));
    EXPECT_EQ(url->path, Field(want, "path"));
    EXPECT_EQ(url->raw_path, Field(want, "raw_path"));
    EXPECT_EQ(url->EscapedPath(), Field(want, "escaped_path"));
    EXPECT_EQ(url->raw_query, Field(want, "raw_query"));
    EXPECT_EQ(url->force_query, want["force_query"].get<bool>());
    EXPECT_EQ(url->fragment, Field(want, "fragment"));
    EXPECT_EQ(url->RequestUri(), Field(want, "request_uri"));
    Url request = *url;
    DropEmptyPort(request);
    EXPECT_EQ(request.host, Field(want, "host"));
    EXPECT_EQ(request.String(), Field(want, "url_string"));
    if (want.contains("user")) {
      const json& user = want["user"];
      EXPECT_TRUE(url->has_user);
      EXPECT_EQ(url->username, Field(user, "username"));
      EXPECT_EQ(url->password, Field(user, "password"));
      EXPECT_EQ(url->password_set, user["password_set"].get<bool>());
    } else {
      EXPECT_FALSE(url->has_user);
    }
    const json& client = c["client"];
    if (client["outcome"] == "sent") {
      EXPECT_EQ(HostHeader(*url), Field(client, "host_header"));
      EXPECT_EQ(DialAddress(*url), Field(client["dial"], "address"));
    }
    // Written back and read again, a URL keeps its parts.
    const Result<Url> again = ParseUrl(url->String());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(again->String(), url->String());
    EXPECT_EQ(again->RequestUri(), url->RequestUri());
    EXPECT_EQ(again->host, url->host);
  }
  EXPECT_GT(checked, 50);
}

TEST(ParseUrl, FindsTheHostOfEveryReachabilityTargetAsGoDoes) {
  const json vectors = testkit::LoadVectors("url_host.json");
  for (const json& c : vectors["cases"]) {
    const std::string input = c["input"];
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()) + ": " + input);
    const Result<Url> url = ParseUrl(input);
    ASSERT_EQ(url.ok(), c["parse_ok"].get<bool>());
    if (url.ok()) {
      EXPECT_EQ(url->Hostname(), c["hostname"].get<std::string>());
    }
  }
}

TEST(ParseUrl, ShowsAPasswordOnlyAsStars) {
  const Result<Url> url = ParseUrl("https://agent:s3cr%2Ft@example.com:8443/api?x=1");
  ASSERT_TRUE(url.ok());
  EXPECT_EQ(url->password, "s3cr/t");
  EXPECT_EQ(url->Redacted(), "https://agent:***@example.com:8443/api?x=1");
  EXPECT_EQ(url->WithoutUser(), "https://example.com:8443/api?x=1");
  EXPECT_EQ(ParseUrl("http://agent@example.com/")->Redacted(), "http://agent@example.com/");
}

// The examples of RFC 3986 section 5.4, which Go's ResolveReference follows.
TEST(ResolveUrl, ResolvesReferencesAsTheUriStandardDoes) {
  const Result<Url> base = ParseUrl("http://a/b/c/d;p?q");
  ASSERT_TRUE(base.ok());
  const struct {
    const char* reference;
    const char* resolved;
  } cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"https://other.example:8443/x", "https://other.example:8443/x"},
  };
  for (const auto& c : cases) {
    const Result<Url> resolved = ResolveUrl(*base, c.reference);
    ASSERT_TRUE(resolved.ok()) << c.reference;
    EXPECT_EQ(resolved->String(), c.resolved) << c.reference;
  }
  EXPECT_EQ(ResolveUrl(*base, "/%zz").error().message,
            "parse \"/%zz\": invalid URL escape \"%zz\"");
}

TEST(AsciiHostname, EncodesLabelsBeyondAsciiAsPunycode) {
  EXPECT_EQ(AsciiHostname("example.com"), "example.com");
  EXPECT_EQ(AsciiHostname("EXAMPLE.com"), "EXAMPLE.com");  // ASCII names are left alone
  EXPECT_EQ(AsciiHostname("bücher.example"), "xn--bcher-kva.example");
  EXPECT_EQ(AsciiHostname("BÜCHER.Example"), "xn--bcher-kva.example");
  EXPECT_EQ(AsciiHostname("münchen.de"), "xn--mnchen-3ya.de");
  EXPECT_EQ(AsciiHostname("例え.テスト"), "xn--r8jz45g.xn--zckzah");
}

}  // namespace
}  // namespace orvo::encoding

namespace orvo::encoding {
namespace {

TEST(RedirectRules, ADomainCoversItselfAndTheNamesBelowIt) {
  struct Case {
    std::string_view sub, parent;
    bool covered;
  };
  const Case cases[] = {
      {"example.com:443", "example.com:443", true},
      {"api.example.com:443", "example.com:443", true},
      {"a.b.example.com:443", "example.com:443", true},
      {"badexample.com:443", "example.com:443", false},  // a suffix, not a subdomain
      {"example.com:443", "api.example.com:443", false},
      {"api.example.com:8443", "example.com:443", false},  // the port is part of the address
      {"", "example.com:443", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsDomainOrSubdomain(c.sub, c.parent), c.covered) << c.sub << " under " << c.parent;
  }
}

TEST(RedirectRules, TheRefererDropsUserInformationAndNeverLeavesHttpsForHttp) {
  const auto url = [](std::string_view text) {
    Result<Url> parsed = ParseUrl(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? *parsed : Url{};
  };
  EXPECT_EQ(RefererFor(url("http://user:pw@a.test/p?q=1"), url("http://b.test/")),
            "http://a.test/p?q=1");
  EXPECT_EQ(RefererFor(url("https://a.test/p"), url("https://b.test/")), "https://a.test/p");
  EXPECT_EQ(RefererFor(url("http://a.test/p"), url("https://b.test/")), "http://a.test/p");
  EXPECT_EQ(RefererFor(url("https://a.test/p"), url("http://b.test/")), "");
}

}  // namespace
}  // namespace orvo::encoding
