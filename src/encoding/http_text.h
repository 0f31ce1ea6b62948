// The text rules of HTTP/1.1 messages: tokens, header values, optional blanks, header lookup.
// Names are compared ignoring ASCII case, as header names are.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"

namespace orvo::encoding {

// A byte allowed in a token (a method or a header name): an ASCII letter or digit, or one of
// !#$%&'*+-.^_`|~ (RFC 9110 tchar; Go's textproto token table holds the same bytes).
bool IsTokenByte(char c);

// One or more token bytes.
bool IsToken(std::string_view text);

// A header value may hold any byte but the control characters (below 0x20, and DEL), the tab
// excepted: a CR or LF would end the header line early. Go's httpguts.ValidHeaderFieldValue
// draws the same line.
bool IsValidHeaderValue(std::string_view value);

// The text without the blanks (spaces and tabs) HTTP allows around a header value.
std::string_view TrimHttpBlanks(std::string_view text);

// The name of an exchange's operation in its error texts: the method with every letter but
// the first lower-cased ("POST" gives "Post"), "Get" for an empty method; as Go's url.Error
// names it.
std::string HttpOperationName(std::string_view method);

// Whether a request may be sent again after some of it was written: only a GET, HEAD, OPTIONS
// or TRACE without a body, whose repetition changes nothing on the server (Go's
// Request.isReplayable).
bool IsReplayable(std::string_view method, bool sends_body);

// Whether the request states a body length: always with a body, and for POST, PUT and PATCH
// also without one (a length of 0), as Go's client writes them.
bool StatesBodyLength(std::string_view method, bool has_body);

// The value of the first header named `name` (case ignored) among `headers`, any type with
// `name` and `value` members; empty when none has that name. An empty value and an absent
// header read alike, as Go's Header.Get reads them.
template <typename Header>
std::string_view FirstHeaderValue(const std::vector<Header>& headers, std::string_view name) {
  for (const Header& header : headers) {
    if (EqualsIgnoringAsciiCase(header.name, name)) return header.value;
  }
  return {};
}

}  // namespace orvo::encoding
