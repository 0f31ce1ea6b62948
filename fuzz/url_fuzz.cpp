// The URL reader: every text a server can hand the agent as a URL (an HTTP probe's URL, a
// redirect's Location resolved against the request's URL). A URL that parses, written back and
// parsed again, keeps its parts; what goes on the wire (request target, Host header, dial
// address) has no control byte, and a password never shows in a parse error.
//
// Input: a base URL, the separator byte, a reference resolved against it.
#include <string>

#include "encoding/url.h"
#include "fuzz_support.h"

namespace {

using orvo::encoding::Url;

bool HasControlOrSpace(std::string_view text, bool space_allowed) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || (!space_allowed && byte == ' ')) return true;
  }
  return false;
}

// Go writes a host's bytes beyond ASCII escaped, and reads no such escape in an IPv6 zone: a
// zone holding them does not survive being written back, in Go as here.
bool ZoneBeyondAscii(const Url& url) {
  const std::size_t zone = url.host.find('%');
  if (!url.host.starts_with('[') || zone == std::string::npos) return false;
  for (std::size_t i = zone; i < url.host.size(); ++i) {
    if (static_cast<unsigned char>(url.host[i]) >= 0x80) return true;
  }
  return false;
}

// A URL the agent could send a request to (a scheme and a host) is written back into errors
// and Referer headers; read again, it must be the same URL. (Go's writer does not keep every
// relative reference apart from a host, "//x" as a path for one.)
void CheckWritten(const Url& url) {
  if (url.scheme.empty() || url.host.empty() || ZoneBeyondAscii(url)) return;
  const std::string written = url.String();
  const auto again = orvo::encoding::ParseUrl(written);
  FUZZ_CHECK(again.ok(), written + " -> " + again.error().message);
  FUZZ_CHECK(again->String() == written, written + " -> " + again->String());
  FUZZ_CHECK(again->scheme == url.scheme, written);
  FUZZ_CHECK(again->host == url.host, written);
  // Go writes "./" before a relative path whose first segment holds a colon, so that it is
  // not read as a scheme; the reference means the same.
  const bool dot_slash = written.starts_with("./") && !url.EscapedPath().starts_with("./");
  const std::string path = (dot_slash ? "./" : "") + url.EscapedPath();
  FUZZ_CHECK(again->EscapedPath() == path, written);
  FUZZ_CHECK(again->raw_query == url.raw_query, written);
  FUZZ_CHECK(dot_slash || again->RequestUri() == url.RequestUri(), written);
  FUZZ_CHECK(again->username == url.username && again->password == url.password, written);
}

void CheckParsed(const Url& url) {
  CheckWritten(url);
  // The query is sent as written, spaces included (as Go does); nothing else may break the
  // request line or a header.
  const std::string target = url.RequestUri();
  FUZZ_CHECK(!HasControlOrSpace(url.EscapedPath(), false), target);
  FUZZ_CHECK(!HasControlOrSpace(target, true), target);
  FUZZ_CHECK(!HasControlOrSpace(orvo::encoding::HostHeader(url), true),
             orvo::encoding::HostHeader(url));
  if (url.password_set && !url.password.empty()) {
    FUZZ_CHECK(url.Redacted().find(":***@") != std::string::npos, url.Redacted());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string_view> parts =
      orvo::fuzz::SplitParts(orvo::fuzz::AsText(data, size), 2);
  const std::string_view base_text = orvo::fuzz::PartOrEmpty(parts, 0);
  const auto base = orvo::encoding::ParseUrl(base_text);
  if (!base.ok()) {
    // A password of the URL as written never shows in the error.
    const std::string redacted = orvo::encoding::RedactWrittenUrl(base_text, false);
    if (redacted != base_text) {
      FUZZ_CHECK(base.error().message.find(redacted) != std::string::npos ||
                     base.error().message.find("***") != std::string::npos,
                 base.error().message);
    }
    return 0;
  }
  CheckParsed(*base);
  if (parts.size() > 1) {
    const auto resolved = orvo::encoding::ResolveUrl(*base, parts[1]);
    if (resolved.ok()) CheckParsed(*resolved);
  }
  return 0;
}
