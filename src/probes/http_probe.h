// The HTTP probe: one request built from a probe's configuration, judged by its assertions,
// with numbers taken out of the response by its extractors.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "platform/http_transport.h"
#include "platform/stop.h"
#include "probes/probes.h"

namespace orvo::probes {

// Response bodies are read up to this many bytes; the rest is not read.
inline constexpr std::size_t kMaxProbeBodyBytes = 2 * 1024 * 1024;

// Sends the configured request on a connection of its own (HTTP/1.1, no proxy, http and https
// only, at most 10 redirects) within `timeout` over everything, and judges the final response.
// Up when every assertion holds, whatever the status. The latency runs to the final response's
// headers; when no response came back it is the time spent so far (read from `clock`).
// A stop ends the request at once.
ProbeOutcome runHTTP(const platform::StopToken& stop, const nlohmann::json& config,
                     std::chrono::milliseconds timeout, const Clock& clock);

// The error text of the first assertion that fails, in order; empty when all hold. Elements
// that are not objects and unknown kinds are skipped.
std::string checkAssertions(const nlohmann::json& assertions, int statusCode, std::string_view body,
                            const std::vector<platform::HttpHeader>& headers);

// Numbers taken by the "header" and "json_path" extractors, by the slug of each extractor's
// name (a later extractor replaces an earlier one of the same slug). Values that are not
// numeric, and numbers that are not finite, are left out.
Extracts extractValues(const nlohmann::json& extractors, std::string_view body,
                       const std::vector<platform::HttpHeader>& headers);

// The value at a dotted path ("data.items.0.v": members by name, array elements by decimal
// index), or nullptr when there is none. Leading, trailing and doubled dots are ignored, so an
// empty path selects the whole document. `document` is nullptr when the body was not JSON.
const nlohmann::json* jsonPathGet(const nlohmann::json* document, std::string_view path);

// Go's textproto.CanonicalMIMEHeaderKey: first letter and every letter after "-" upper case,
// the others lower case; a name with a byte not allowed in header names stays unchanged.
std::string canonicalHeaderKey(std::string_view name);

}  // namespace orvo::probes
