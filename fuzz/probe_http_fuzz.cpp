// Probe definitions and the judging of an HTTP probe's response, on arbitrary definitions,
// bodies and headers: ParseDefinitions keeps exactly the usable entries with corrected
// values; checkAssertions and extractValues judge a list the way they judge its entries one
// by one; jsonPathGet finds every node of a document by its path, whatever dots surround it;
// canonical header names are stable.
//
// Input parts (separated by 0x1e): the "probes" JSON (an array of definitions, or one probe
// configuration object), the status code, the headers ("Name: value" lines), the body.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "encoding/answer.h"
#include "encoding/values.h"
#include "fuzz_support.h"
#include "probes/http_probe.h"
#include "probes/probes.h"

namespace {

using nlohmann::json;
using orvo::platform::HttpHeader;
using orvo::probes::checkAssertions;
using orvo::probes::extractValues;
using orvo::probes::jsonPathGet;

constexpr std::size_t kMaxPathsChecked = 64;

int StatusCode(std::string_view text) {
  int status = 200;
  std::from_chars(text.data(), text.data() + text.size(), status);
  return status;
}

std::vector<HttpHeader> Headers(std::string_view text) {
  std::vector<HttpHeader> headers;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    headers.push_back({std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
  }
  return headers;
}

bool IsSlug(const std::string& key) {
  if (key.empty() || key.size() > 48 || key.front() == '_') return false;
  for (const char c : key) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

void CheckDefinitions(const json& items) {
  const auto definitions = orvo::probes::ParseDefinitions(items);
  std::size_t usable = 0;
  if (items.is_array()) {
    for (const json& item : items) {
      if (!item.is_object()) continue;
      const std::string name = orvo::encoding::asString(orvo::encoding::memberOrNull(item, "name"));
      const std::string type = orvo::unicode::ToLower(
          orvo::encoding::asString(orvo::encoding::memberOrNull(item, "probe_type")));
      if (!name.empty() && (type == "icmp" || type == "http")) ++usable;
    }
  }
  FUZZ_CHECK(definitions.size() == usable, std::to_string(definitions.size()));
  for (const auto& definition : definitions) {
    FUZZ_CHECK(!definition.Name.empty(), "empty name");
    FUZZ_CHECK(definition.ProbeType == "icmp" || definition.ProbeType == "http",
               definition.ProbeType);
    FUZZ_CHECK(definition.IntervalSec >= 5, std::to_string(definition.IntervalSec));
    FUZZ_CHECK(definition.TimeoutSec >= 1, std::to_string(definition.TimeoutSec));
    FUZZ_CHECK(definition.Config.is_object(), definition.Config.dump());
  }
}

// A list of assertions fails with the first of its entries that fails on its own.
void CheckAssertions(const json& assertions, int status, std::string_view body,
                     const std::vector<HttpHeader>& headers) {
  const std::string verdict = checkAssertions(assertions, status, body, headers);
  std::string first_failure;
  if (assertions.is_array()) {
    for (const json& assertion : assertions) {
      first_failure = checkAssertions(json::array({assertion}), status, body, headers);
      if (!first_failure.empty()) break;
    }
  }
  FUZZ_CHECK(verdict == first_failure, verdict + " / " + first_failure);
  if (verdict.empty()) return;
  FUZZ_CHECK(verdict == "status " + std::to_string(status) + " not allowed" ||
                 verdict == "body does not contain expected text" ||
                 (verdict.starts_with("header ") && verdict.ends_with(" mismatch")),
             verdict);
}

// Extractors one by one, a later one replacing an earlier one of the same key, give what the
// whole list gives; every number is finite and every key a slug.
void CheckExtractors(const json& extractors, std::string_view body,
                     const std::vector<HttpHeader>& headers) {
  const auto extracts = extractValues(extractors, body, headers);
  orvo::probes::Extracts one_by_one;
  if (extractors.is_array()) {
    for (const json& extractor : extractors) {
      for (const auto& [key, value] : extractValues(json::array({extractor}), body, headers)) {
        one_by_one[key] = value;
      }
    }
  }
  FUZZ_CHECK(extracts == one_by_one, "the list and its entries disagree");
  for (const auto& [key, value] : extracts) {
    FUZZ_CHECK(IsSlug(key) && std::isfinite(value), key);
  }
}

// Every node of the document (up to a limit) is found by its dotted path, also with dots
// added before, after and between the segments.
void CheckPaths(const json& document) {
  struct Pending {
    const json* node;
    std::string path;
  };
  std::vector<Pending> pending{{&document, ""}};
  std::size_t checked = 0;
  while (!pending.empty() && checked < kMaxPathsChecked) {
    const Pending next = std::move(pending.back());
    pending.pop_back();
    ++checked;
    FUZZ_CHECK(jsonPathGet(&document, next.path) == next.node, next.path);
    std::string dotted = "..";
    for (const char c : next.path) dotted += c == '.' ? std::string("..") : std::string(1, c);
    FUZZ_CHECK(jsonPathGet(&document, dotted + ".") == next.node, dotted);

    const auto child_path = [&](std::string_view segment) {
      return next.path.empty() ? std::string(segment) : next.path + "." + std::string(segment);
    };
    if (next.node->is_object()) {
      for (const auto& [key, member] : next.node->items()) {
        // A name holding a dot, or an empty name, cannot be named by a path.
        if (key.empty() || key.find('.') != std::string::npos) continue;
        pending.push_back({&member, child_path(key)});
      }
    } else if (next.node->is_array()) {
      for (std::size_t i = 0; i < next.node->size(); ++i) {
        pending.push_back({&(*next.node)[i], child_path(std::to_string(i))});
      }
    }
  }
  FUZZ_CHECK(jsonPathGet(nullptr, "a.b") == nullptr, "a path into no document");
}

void CheckHeaderNames(const std::vector<HttpHeader>& headers) {
  for (const HttpHeader& header : headers) {
    const std::string key = orvo::probes::canonicalHeaderKey(header.name);
    FUZZ_CHECK(orvo::probes::canonicalHeaderKey(key) == key, key);
    FUZZ_CHECK(key.size() == header.name.size(), key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = orvo::fuzz::SplitParts(orvo::fuzz::AsText(data, size), 4);
  const auto items = orvo::encoding::ReadJsonValue(parts[0]);
  const int status = StatusCode(orvo::fuzz::PartOrEmpty(parts, 1));
  const std::vector<HttpHeader> headers = Headers(orvo::fuzz::PartOrEmpty(parts, 2));
  const std::string_view body = orvo::fuzz::PartOrEmpty(parts, 3);

  std::vector<json> configs;
  if (items.ok()) {
    CheckDefinitions(*items);
    for (const auto& definition : orvo::probes::ParseDefinitions(*items)) {
      configs.push_back(definition.Config);
    }
    if (items->is_object()) configs.push_back(*items);
  }
  for (const json& config : configs) {
    CheckAssertions(orvo::encoding::memberOrNull(config, "assertions"), status, body, headers);
    CheckExtractors(orvo::encoding::memberOrNull(config, "extractors"), body, headers);
  }
  if (const auto document = orvo::encoding::ReadJsonValue(body); document.ok()) {
    CheckPaths(*document);
  }
  CheckHeaderNames(headers);
  return 0;
}
