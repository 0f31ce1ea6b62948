/*
 * Builds one HTTP request from a probe's JSON configuration, sends it and turns the answer into a
 * ProbeOutcome. runHTTP drives the steps: it fills the request, hands it to a transport made for
 * this run, then passes the status, headers and body to checkAssertions and extractValues. An
 * empty error text from checkAssertions is what makes the probe up, while extraction runs whether
 * or not an assertion failed. Members are read through memberOrNull and conversions such as
 * asString, so a missing optional member takes a default instead of failing the run.
 */
#include "probes/http_probe.h"

#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <variant>

#include "base/ascii.h"
#include "base/result.h"
#include "base/saturate.h"
#include "base/unicode.h"
#include "encoding/answer.h"
#include "encoding/base64.h"
#include "encoding/http_text.h"
#include "encoding/values.h"

namespace orvo::probes {
namespace {

using encoding::asBool;
using encoding::asFloat;
using encoding::asString;
using encoding::memberOrNull;
using nlohmann::json;

constexpr int kMaxRedirects = 10;

// Go's strings.ToUpper as far as it can give a valid method: ASCII letters, and the two
// letters whose upper case is ASCII (U+0131 dotless i, U+017F long s). Other characters stay
// as they are; they make the method invalid either way.
std::string MethodUpperCase(std::string_view text) {
  std::string upper;
  upper.reserve(text.size());
  while (!text.empty()) {
    const unicode::Rune rune = unicode::DecodeRune(text);
    if (rune.value >= 'a' && rune.value <= 'z') {
      upper.push_back(static_cast<char>(rune.value - 'a' + 'A'));
    } else if (rune.value == 0x131) {
      upper.push_back('I');
    } else if (rune.value == 0x17F) {
      upper.push_back('S');
    } else {
      upper.append(text.substr(0, rune.size));
    }
    text.remove_prefix(rune.size);
  }
  return upper;
}

// Go's strconv.Atoi on a path segment: one optional sign, then decimal digits only.
std::optional<std::int64_t> ParseIndex(std::string_view segment) {
  bool negative = false;
  if (!segment.empty() && (segment.front() == '+' || segment.front() == '-')) {
    negative = segment.front() == '-';
    segment.remove_prefix(1);
  }
  if (segment.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  for (const char c : segment) {
    if (c < '0' || c > '9') return std::nullopt;
    // Beyond any array's length; Go's range error gives the same absent result.
    if (magnitude >= 100'000'000'000'000'000u) return std::nullopt;
    // The check before this step keeps the result below 10^18 (eighteen nines at most), so neither
    // the multiplication nor the later change of sign can overflow.
    magnitude = magnitude * 10 + static_cast<std::uint64_t>(c - '0');
  }
  const auto index = static_cast<std::int64_t>(magnitude);
  return negative ? -index : index;
}

// The request headers: canonical names, one value each, the authentication last.
std::map<std::string, std::string> RequestHeaders(const json& config) {
  std::map<std::string, std::string> headers;
  const json& members = memberOrNull(config, "headers");
  if (members.is_object()) {
    for (const auto& [name, value] : members.items()) {
      // Names that differ in case share one key, so the last one visited wins. The JSON object is
      // visited in byte order of its names: "X-TWICE" comes before "x-twice", and the value of the
      // second is kept.
      headers[canonicalHeaderKey(name)] = asString(value);
    }
  }
  const json& auth = memberOrNull(config, "auth");
  if (auth.is_object()) {
    const std::string type = unicode::ToLower(asString(memberOrNull(auth, "type")));
    if (type == "basic") {
      // Both parts may be empty: no credentials at all still give ":", sent as "Basic Og==".
      const std::string credentials =
          asString(memberOrNull(auth, "username")) + ":" + asString(memberOrNull(auth, "password"));
      headers["Authorization"] =
          "Basic " + encoding::Base64Encode(credentials, encoding::Base64Alphabet::kStandard,
                                            encoding::Base64Padding::kPadded);
    } else if (type == "bearer") {
      const std::string token = asString(memberOrNull(auth, "token"));
      // An empty token leaves an Authorization value from the configured headers in place.
      if (!token.empty()) headers["Authorization"] = "Bearer " + token;
    }
  }
  return headers;
}

double Milliseconds(std::chrono::nanoseconds duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

}  // namespace

std::string canonicalHeaderKey(std::string_view name) {
  for (const char c : name) {
    if (!encoding::IsTokenByte(c)) return std::string(name);
  }
  std::string key(name);
  bool upper = true;
  for (char& c : key) {
    c = upper ? AsciiUpper(c) : AsciiLower(c);
    upper = c == '-';
  }
  return key;
}

ProbeOutcome runHTTP(const platform::StopToken& stop, const json& config,
                     std::chrono::milliseconds timeout, const Clock& clock) {
  ProbeOutcome outcome;
  const std::string url(unicode::TrimSpace(asString(memberOrNull(config, "url"))));
  // Returning before a transport exists leaves latency and status at their initial values, as
  // nothing was sent.
  if (url.empty()) {
    outcome.error = "empty url";
    return outcome;
  }

  platform::HttpRequest request;
  request.method = MethodUpperCase(asString(memberOrNull(config, "method")));
  if (request.method.empty()) request.method = "GET";
  request.url = url;
  std::string body = asString(memberOrNull(config, "body"));
  if (!body.empty()) request.body = std::move(body);
  // The transport refuses, before sending, a method or header name that is not a token and a
  // header value with a control character, and leaves the framing headers to the URL and body.
  for (auto& [name, value] : RequestHeaders(config)) {
    request.headers.push_back(platform::HttpHeader{name, std::move(value)});
  }

  platform::HttpOptions options;
  options.timeout = timeout;
  const json& tls_verify = memberOrNull(config, "tls_verify");
  // A missing member and an explicit null both read as null through memberOrNull, so contains
  // tells them apart: missing keeps verification on, while null, false, 0 or "no" turns it off.
  options.verify_tls = !(config.contains("tls_verify") && !asBool(tls_verify));
  options.max_redirects = kMaxRedirects;
  options.reuse_connection = false;
  options.max_body_bytes = kMaxProbeBodyBytes;
  platform::HttpTransport transport(options);

  // This start time serves the failure path, where there is no time_to_headers to report.
  const MonoTime started = clock.Monotonic();
  auto exchange = transport.Do(request, stop);
  if (auto* failure = std::get_if<platform::HttpError>(&exchange)) {
    outcome.error = std::move(failure->message);
    outcome.latencyMs = Milliseconds(clock.Monotonic() - started);
    return outcome;
  }
  // A body that could not be read to its end is judged as far as it came.
  const platform::HttpResponse& response = std::get<platform::HttpResponse>(exchange);
  outcome.latencyMs = Milliseconds(response.time_to_headers);
  outcome.httpStatus = response.status_code;
  outcome.error = checkAssertions(memberOrNull(config, "assertions"), response.status_code,
                                  response.body, response.headers);
  outcome.extracts =
      extractValues(memberOrNull(config, "extractors"), response.body, response.headers);
  outcome.up = outcome.error.empty();
  return outcome;
}

std::string checkAssertions(const json& assertions, int statusCode, std::string_view body,
                            const std::vector<platform::HttpHeader>& headers) {
  if (!assertions.is_array()) return {};
  for (const json& assertion : assertions) {
    if (!assertion.is_object()) continue;
    const std::string kind = asString(memberOrNull(assertion, "kind"));
    if (kind == "status_in") {
      const json& values = memberOrNull(assertion, "values");
      // A missing, empty or non-array list sets no condition, so the assertion counts as met.
      if (!values.is_array() || values.empty()) continue;
      bool allowed = false;
      for (const json& value : values) {
        // Truncation makes 200.9 match 200. Comparing in 64 bits after saturation keeps a huge
        // number from wrapping round to a real status.
        allowed = allowed || SaturatingInt64(asFloat(value)) == statusCode;
      }
      if (!allowed) return "status " + std::to_string(statusCode) + " not allowed";
    } else if (kind == "body_contains") {
      const std::string expected = asString(memberOrNull(assertion, "value"));
      if (!expected.empty() && body.find(expected) == std::string_view::npos) {
        return "body does not contain expected text";
      }
    } else if (kind == "header_equals") {
      const std::string name = asString(memberOrNull(assertion, "header"));
      if (name.empty()) continue;
      // The name is matched without regard to case and the value exactly. A header that is absent
      // reads as empty, so an assertion without a value holds for it.
      if (encoding::FirstHeaderValue(headers, name) != asString(memberOrNull(assertion, "value"))) {
        return "header " + name + " mismatch";
      }
    }
  }
  return {};
}

Extracts extractValues(const json& extractors, std::string_view body,
                       const std::vector<platform::HttpHeader>& headers) {
  Extracts extracts;
  if (!extractors.is_array()) return extracts;
  // Parsed once, when the first "json_path" extractor needs it; absent when not JSON.
  std::optional<Result<json>> document;
  for (const json& extractor : extractors) {
    if (!extractor.is_object()) continue;
    const std::string kind = asString(memberOrNull(extractor, "kind"));
    std::optional<double> number;
    if (kind == "header") {
      const std::string_view value =
          encoding::FirstHeaderValue(headers, asString(memberOrNull(extractor, "header")));
      number = encoding::toFloat(json(value));
    } else if (kind == "json_path") {
      // A failed parse is also stored in document, so a body that is not JSON is parsed once
      // however many extractors follow.
      if (!document) document.emplace(encoding::ReadJsonValue(body));
      const json* root = document->ok() ? &document->value() : nullptr;
      const json* value = jsonPathGet(root, asString(memberOrNull(extractor, "path")));
      if (value != nullptr) number = encoding::toFloat(*value);
    }
    // A NaN or an infinity (spelled in a string) could not be written into the push.
    if (number && std::isfinite(*number)) {
      // Since nothing is assigned without a number, a later extractor that finds none leaves the
      // earlier value of the same slug. A missing name is slugified to "probe".
      extracts[slugify(asString(memberOrNull(extractor, "name")))] = *number;
    }
  }
  return extracts;
}

const json* jsonPathGet(const json* document, std::string_view path) {
  // A path of dots alone becomes empty; otherwise the view runs from the first to the last
  // character that is not a dot, as in "..a.b." giving "a.b".
  const std::size_t first = path.find_first_not_of('.');
  path = first == std::string_view::npos
             ? std::string_view()
             : path.substr(first, path.find_last_not_of('.') - first + 1);
  const json* current = document;
  while (!path.empty()) {
    const std::size_t dot = path.find('.');
    const std::string_view segment = path.substr(0, dot);
    // path moves on before the empty segment is skipped; the other order would loop forever on
    // "a..b".
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
    if (segment.empty()) continue;
    // Null is refused when a further segment wants to go into it. As the last value of the path it
    // is returned, so a pointer to JSON null differs from nullptr.
    if (current == nullptr || current->is_null()) return nullptr;
    if (current->is_array()) {
      const std::optional<std::int64_t> index = ParseIndex(segment);
      // The bounds must be checked here, because operator[] on a constant JSON array does not
      // check them.
      if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= current->size()) {
        return nullptr;
      }
      current = &(*current)[static_cast<std::size_t>(*index)];
    } else if (current->is_object()) {
      const auto member = current->find(segment);
      if (member == current->end()) return nullptr;
      current = &*member;
    } else {
      return nullptr;
    }
  }
  return current;
}

}  // namespace orvo::probes
