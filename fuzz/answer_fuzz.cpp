// The answer readers on arbitrary bytes: both whole-value entry points agree with each other,
// every value they return is clean (valid UTF-8, finite doubles) and reads back the same after
// writing, and no error text could break a log line. The agent's reader, ReadDirectives,
// accepts and refuses exactly what ReadAnswer does with the same error text, keeps exactly what
// the pruning below (worked out on ReadAnswer's whole value, with the readers' own
// conversions) keeps, and stays within its memory bound: at most 8 times the answer besides what
// it keeps (and a kilobyte per level of nesting), and what it keeps at most 64 bytes per byte
// of that kept value's JSON text.
// CanonicalText of any value gives what dump writes of it.
#include <algorithm>
#include <set>
#include <string>

#include "base/saturate.h"
#include "base/unicode.h"
#include "encoding/answer.h"
#include "encoding/canonical_text.h"
#include "encoding/directives.h"
#include "encoding/json_scanner.h"
#include "encoding/values.h"
#include "fuzz_support.h"

namespace {

using nlohmann::json;
using orvo::encoding::asBool;
using orvo::encoding::asFloat;
using orvo::encoding::asString;
using orvo::encoding::memberOrNull;
using orvo::fuzz::CheckReaderTree;
using orvo::fuzz::HasControlByte;

// ---- What ReadDirectives keeps, worked out on the whole value.

bool IsScalar(const json& value) {
  return value.is_string() || value.is_number() || value.is_boolean();
}

// A value read with asString, as kept: scalars as they are, objects and arrays as their text.
void PutText(json& out, const json& in, const std::string& name, bool keep_null = false) {
  if (!in.contains(name)) return;
  const json& value = in.at(name);
  if (IsScalar(value)) {
    out[name] = value;
  } else if (value.is_object() || value.is_array()) {
    out[name] = asString(value);
  } else if (keep_null) {
    out[name] = nullptr;
  }
}

template <typename Test>
void PutIf(json& out, const json& in, const std::string& name, Test test) {
  if (in.contains(name) && test(in.at(name))) out[name] = in.at(name);
}

bool IsLowerOneOf(const json& value, std::initializer_list<const char*> words) {
  if (!value.is_string()) return false;
  const std::string lower = orvo::unicode::ToLower(value.get_ref<const std::string&>());
  for (const char* word : words) {
    if (lower == word) return true;
  }
  return false;
}

json KeptDeployments(const json& items) {
  json list = json::array();
  std::uint64_t others = 0;
  for (const json& item : items) {
    if (!item.is_object()) {
      ++others;
      continue;
    }
    json kept = json::object();
    PutIf(kept, item, "deployment_id", [](const json& v) { return v.is_number(); });
    PutIf(kept, item, "rel_path", IsScalar);
    PutIf(kept, item, "content_b64", IsScalar);
    PutIf(kept, item, "executable", [](const json& v) { return v == true; });
    list.push_back(kept);
  }
  if (others > 0) list.push_back(json::binary(json::binary_t::container_type{}, others));
  return list;
}

json KeptScripts(const json& items) {
  json list = json::array();
  for (const json& item : items) {
    if (!item.is_object()) continue;
    json kept = json::object();
    for (const char* name : {"name", "command", "output_type"}) {
      PutIf(kept, item, name, [](const json& v) { return v.is_string(); });
    }
    for (const char* name : {"interval_sec", "timeout_sec"}) {
      PutIf(kept, item, name, [](const json& v) { return v.is_number(); });
    }
    PutIf(kept, item, "run_now", [](const json& v) { return v == true; });
    const std::string command = orvo::encoding::strVal(kept, "command");
    const bool runs =
        !command.empty() && (kept.contains("run_now") ||
                             (kept.contains("interval_sec") &&
                              orvo::SaturatingInt64(kept["interval_sec"].get<double>()) > 0));
    if (runs) list.push_back(kept);
  }
  return list;
}

json KeptConfig(const json& config) {
  json kept = json::object();
  for (const char* name : {"target", "url", "method", "body"}) PutText(kept, config, name);
  PutIf(kept, config, "tcp_fallback_port",
        [](const json& v) { return v.is_number() || v.is_string(); });
  for (const char* name : {"prefer_icmp", "tls_verify"}) {
    if (config.contains(name)) kept[name] = asBool(config.at(name));
  }
  if (const json& headers = memberOrNull(config, "headers");
      headers.is_object() && !headers.empty()) {
    json out = json::object();
    for (const auto& [name, value] : headers.items()) PutText(out, headers, name, true);
    kept["headers"] = out;
  }
  if (const json& auth = memberOrNull(config, "auth");
      auth.is_object() && IsLowerOneOf(memberOrNull(auth, "type"), {"basic", "bearer"})) {
    json out = json::object();
    out["type"] = auth.at("type");
    for (const char* name : {"username", "password", "token"}) PutText(out, auth, name);
    kept["auth"] = out;
  }
  if (const json& assertions = memberOrNull(config, "assertions"); assertions.is_array()) {
    json list = json::array();
    for (const json& assertion : assertions) {
      if (!assertion.is_object()) continue;
      json out = json::object();
      PutIf(out, assertion, "kind", [](const json& v) { return v.is_string(); });
      if (const json& values = memberOrNull(assertion, "values"); values.is_array()) {
        std::set<std::int64_t> whole;
        for (const json& value : values) whole.insert(orvo::SaturatingInt64(asFloat(value)));
        out["values"] = json::array();
        for (const std::int64_t value : whole) out["values"].push_back(static_cast<double>(value));
      }
      for (const char* name : {"value", "header"}) PutText(out, assertion, name);
      const json& kind = memberOrNull(out, "kind");
      if ((kind == "status_in" && !memberOrNull(out, "values").empty()) ||
          (kind == "body_contains" && !asString(memberOrNull(out, "value")).empty()) ||
          (kind == "header_equals" && !asString(memberOrNull(out, "header")).empty())) {
        list.push_back(out);
      }
    }
    if (!list.empty()) kept["assertions"] = list;
  }
  if (const json& extractors = memberOrNull(config, "extractors"); extractors.is_array()) {
    json list = json::array();
    for (const json& extractor : extractors) {
      if (!extractor.is_object()) continue;
      const json& kind = memberOrNull(extractor, "kind");
      if (kind != "header" && kind != "json_path") continue;
      json out = json::object();
      out["kind"] = kind;
      for (const char* name : {"name", "header", "path"}) PutText(out, extractor, name);
      list.push_back(out);
    }
    if (!list.empty()) kept["extractors"] = list;
  }
  return kept;
}

json KeptProbes(const json& items) {
  json list = json::array();
  for (const json& item : items) {
    if (!item.is_object()) continue;
    if (asString(memberOrNull(item, "name")).empty() ||
        !IsLowerOneOf(memberOrNull(item, "probe_type"), {"icmp", "http"})) {
      continue;
    }
    json kept = json::object();
    PutText(kept, item, "name");
    kept["probe_type"] = item.at("probe_type");
    for (const char* name : {"id", "interval_sec", "timeout_sec"}) {
      PutIf(kept, item, name, [](const json& v) { return v.is_number() || v.is_string(); });
    }
    if (asBool(memberOrNull(item, "run_pending"))) kept["run_pending"] = true;
    if (const json& config = memberOrNull(item, "config"); config.is_object()) {
      json out = KeptConfig(config);
      if (!out.empty()) kept["config"] = out;
    }
    list.push_back(kept);
  }
  return list;
}

json Kept(const json& whole) {
  json kept = json::object();
  for (const char* name :
       {"poll_interval_sec", "network_poll_interval_sec", "heartbeat_interval_sec"}) {
    PutIf(kept, whole, name, [](const json& v) { return v.is_number(); });
  }
  for (const char* name : {"v", "n", "c"}) {
    PutIf(kept, whole, name, [](const json& v) { return v.is_string(); });
  }
  if (const json& items = memberOrNull(whole, "scp_deploy"); items.is_array()) {
    kept["scp_deploy"] = KeptDeployments(items);
  }
  if (const json& items = memberOrNull(whole, "scripts"); items.is_array()) {
    kept["scripts"] = KeptScripts(items);
  }
  if (const json& items = memberOrNull(whole, "probes"); items.is_array()) {
    kept["probes"] = KeptProbes(items);
  }
  return kept;
}

// How deeply the text nests, as far as it is accepted.
std::size_t Depth(std::string_view text) {
  using Token = orvo::encoding::JsonScanner::Token;
  orvo::encoding::JsonScanner scanner(text);
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (Token token = scanner.Next(); token != Token::kEnd && token != Token::kError;
       token = scanner.Next()) {
    if (token == Token::kBeginObject || token == Token::kBeginArray) {
      deepest = std::max(deepest, ++depth);
    } else if (token == Token::kEndObject || token == Token::kEndArray) {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvo::fuzz::AsText(data, size);
  const auto answer = orvo::encoding::ReadAnswer(text);
  const auto value = orvo::encoding::ReadJsonValue(text);

  for (const auto* result : {&answer, &value}) {
    if (!result->ok()) {
      const std::string& message = result->error().message;
      FUZZ_CHECK(!message.empty(), "empty error text");
      FUZZ_CHECK(!HasControlByte(message), message);
    }
  }

  // The agent's reader: the same verdict, what the pruning keeps, within its memory bound.
  orvo::Result<json> directives = orvo::Error{"not read"};
  const orvo::fuzz::Allocations cost =
      orvo::fuzz::CountAllocations([&] { directives = orvo::encoding::ReadDirectives(text); });
  FUZZ_CHECK(directives.ok() == answer.ok(),
             directives.ok() ? "accepted, refused whole: " + answer.error().message
                             : "refused, read whole: " + directives.error().message);
  if (answer.ok()) {
    const json kept = Kept(*answer);
    FUZZ_CHECK(*directives == kept, directives->dump() + " kept instead of " + kept.dump());
    FUZZ_CHECK(cost.retained <= 64 * kept.dump().size() + 4096,
               std::to_string(cost.retained) + " bytes held for " + kept.dump());
  } else {
    FUZZ_CHECK(directives.error().message == answer.error().message,
               directives.error().message + " instead of " + answer.error().message);
  }
  // Texts read with asString are written out through a stack of the containers open in them:
  // up to a kilobyte per level of nesting, and the nesting stops at 10,000 levels.
  const std::size_t depth = Depth(text);
  FUZZ_CHECK(cost.peak - cost.retained <= 8 * size + 1024 * depth + 65536,
             std::to_string(cost.peak) + " bytes at the peak, " + std::to_string(cost.retained) +
                 " held after, for " + std::to_string(size) + " bytes " + std::to_string(depth) +
                 " deep");

  if (answer.ok()) {
    FUZZ_CHECK(answer->is_object(), answer->dump());
    FUZZ_CHECK(value.ok(), value.error().message);
    FUZZ_CHECK(value->is_null() ? answer->empty() : *answer == *value, "the two readers disagree");
  }
  if (!value.ok()) return 0;

  const std::string problem = CheckReaderTree(*value);
  FUZZ_CHECK(problem.empty(), problem);
  // Only the kind of the top level separates the two readers.
  if (value->is_object() || value->is_null()) {
    FUZZ_CHECK(answer.ok(), answer.error().message);
  } else {
    FUZZ_CHECK(!answer.ok() && answer.error().message.find("cannot unmarshal") != std::string::npos,
               answer.ok() ? std::string("accepted") : answer.error().message);
  }

  // What was read writes out as JSON that reads back to the same value; CanonicalText writes
  // it from the text alone.
  const std::string written = value->dump();
  FUZZ_CHECK(orvo::encoding::CanonicalText(text) ==
                 value->dump(-1, ' ', false, json::error_handler_t::replace),
             orvo::encoding::CanonicalText(text) + " instead of " + written);
  const auto reread = orvo::encoding::ReadJsonValue(written);
  FUZZ_CHECK(reread.ok(), reread.error().message + " for " + written);
  FUZZ_CHECK(*reread == *value, written);
  return 0;
}
