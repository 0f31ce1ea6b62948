// URLs as Go's net/url reads and writes them, and what Go's HTTP client derives from them: the
// one URL parser for the server URL, both probes and every redirect's Location.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::encoding {

struct Url {
  std::string scheme;  // lower case
  std::string opaque;  // the rest after "scheme:" when it does not begin with "/"
  bool has_user = false;
  std::string username;  // decoded
  std::string password;  // decoded
  bool password_set = false;
  std::string host;          // "host" or "host:port", decoded; IPv6 literals keep their brackets
  bool omit_host = false;    // "scheme:/path": written back without "//"
  std::string path;          // decoded
  std::string raw_path;      // the path as written, when that differs from its default encoding
  bool force_query = false;  // a "?" with nothing after it
  std::string raw_query;     // as written, neither checked nor decoded
  std::string fragment;      // decoded
  std::string raw_fragment;

  // The host without its port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port's digits, or "" when none is written.
  std::string Port() const;
  std::string EscapedPath() const;
  std::string EscapedFragment() const;
  // What goes on the request line: the escaped path ("/" when empty) and the query.
  std::string RequestUri() const;
  // The URL written back as Go's URL.String writes it.
  std::string String() const;
  // String() with the password, when one is set, shown as "***", as Go's client writes a URL
  // into its errors.
  std::string Redacted() const;
  // The URL without user information, as Go's client writes it into a Referer.
  std::string WithoutUser() const;
};

// Go's url.Parse. Errors read as Go's: `parse "URL": invalid URL escape "%zz"`, except for a
// URL whose user information holds a password: the error then quotes the URL with the password
// shown as "***" and gives the reason that URL fails for ("net/url: invalid userinfo" when it
// parses), so no piece of the password is ever quoted.
Result<Url> ParseUrl(std::string_view text);

// A URL as written with the password of its user information, if any, shown as "***". In a
// URL that does not parse the user information runs to the last "@" of the whole text, since
// its password may hold a "/", "?" or "#".
std::string RedactWrittenUrl(std::string_view written, bool parses);

// Go's URL.Parse on a reference: `reference` parsed, then resolved against base.
Result<Url> ResolveUrl(const Url& base, std::string_view reference);

// The host name in the ASCII form Go's client dials and writes into the Host header: names
// with characters beyond ASCII mapped and converted label by label to punycode ("bücher" ->
// "xn--bcher-kva"); ASCII names unchanged.
std::string AsciiHostname(std::string_view hostname);

// Go's http.NewRequest drops a port left empty ("host:" becomes "host").
void DropEmptyPort(Url& url);

// The Host header Go's client writes for the URL: an empty port and an IPv6 zone left out, the
// name in its ASCII form.
std::string HostHeader(const Url& url);

// The address Go's client dials: the ASCII host name and the port, the scheme's default port
// (80 or 443) when none is written.
std::string DialAddress(const Url& url);

// "host:port", with brackets around a host that holds a colon (an IPv6 literal) so the port
// stays apart from it: "[2001:db8::1]:443". As Go's net.JoinHostPort writes it.
std::string JoinHostPort(std::string_view host, std::string_view port);

// Whether `sub` is `parent` or a name below it ("api.example.com" below "example.com", but
// not "badexample.com"). Both are compared as written, so a port in each must match too;
// as Go's client compares dial addresses (isDomainOrSubdomain) when it decides whether a
// redirect keeps the credentials.
bool IsDomainOrSubdomain(std::string_view sub, std::string_view parent);

// The Referer a redirect from `last` to `next` carries: `last` without its user information,
// and none (empty) from https to http, so a secure page's address never travels in clear
// text; as Go's client writes it (refererForURL).
std::string RefererFor(const Url& last, const Url& next);

}  // namespace orvo::encoding
