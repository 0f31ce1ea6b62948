/*
 * Turns one recorded exchange into a line for the terminal. SummaryLine writes the local time,
 * then branches: a status other than 200 gives the error, a push gets its readings and results
 * from AppendPushDetails, a scripts-sync gets a file count, and other endpoints just their name
 * and mode. Request bodies may lack members or hold other types, so lookups check before reading
 * and fall back to a placeholder, a zero or nothing. Strings from the body pass through
 * TerminalSafe before they join the line.
 */
#include "devserver/summary_line.h"

#include <cstdio>

#include "base/time_text.h"
#include "base/unicode.h"
#include "encoding/values.h"

namespace orvo::devserver {
namespace {

using Json = nlohmann::json;

// The last segment of the endpoint path: "push", "config", "scripts-sync".
std::string EndpointName(const std::string& endpoint) {
  const auto slash = endpoint.rfind('/');
  return slash == std::string::npos ? endpoint : endpoint.substr(slash + 1);
}

// The first reading with this key and a numeric value wins; one whose value is missing or not a
// number is passed over and the search goes on.
std::optional<double> MetricValue(const Json& metrics, std::string_view key) {
  for (const auto& reading : metrics) {
    if (encoding::strVal(reading, "key") != key) continue;
    const auto value = reading.find("value");
    if (value != reading.end() && value->is_number()) return value->get<double>();
  }
  return std::nullopt;
}

std::string Percent(std::optional<double> value) {
  if (!value) return "-";
  // "%.1f" writes a huge double with hundreds of digits; snprintf cuts it to 63 characters and the
  // terminator.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f%%", *value);
  return text;
}

// "[backup ok, disk failed]" from the elements of a result list, named by name_key.
std::string Results(const Json& list, const char* name_key) {
  std::string text = "[";
  // A flag rather than the index decides on the comma, since skipped elements would otherwise
  // leave one at the front.
  bool first = true;
  for (const auto& item : list) {
    if (!item.is_object()) continue;
    if (!first) text += ", ";
    first = false;
    const auto name = item.find(name_key);
    if (name != item.end() && name->is_string()) {
      text += TerminalSafe(name->get_ref<const std::string&>());
    } else if (name != item.end() && name->is_number()) {
      text += encoding::NumberText(name->get<double>());
    } else {
      text += "?";
    }
    const auto ok = item.find("ok");
    // Only a boolean true counts as ok; a missing member or the text "true" reads as failed.
    text += ok != item.end() && ok->is_boolean() && ok->get<bool>() ? " ok" : " failed";
  }
  return text + "]";
}

void AppendPushDetails(std::string& line, const Json& body) {
  const auto metrics = body.find("metrics");
  // Named so that it outlives the reference below, which binds to it or to the body's own array
  // without a copy.
  const Json empty = Json::array();
  const Json& readings = metrics != body.end() && metrics->is_array() ? *metrics : empty;
  line += ": " + std::to_string(readings.size()) + " readings, cpu " +
          Percent(MetricValue(readings, "cpu.usage_percent")) + ", mem " +
          Percent(MetricValue(readings, "mem.usage_percent"));
  // A missing or non-array member adds nothing, while an empty array still shows, as in ", scripts
  // []".
  const auto list = [&](const char* member, const char* label, const char* name_key) {
    const auto found = body.find(member);
    if (found != body.end() && found->is_array()) {
      line += std::string(", ") + label + " " + Results(*found, name_key);
    }
  };
  list("script_results", "scripts", "name");
  list("probe_acks", "probes", "id");
  list("deploy_ack", "deploys", "deployment_id");
}

}  // namespace

std::string TerminalSafe(std::string_view text) {
  // Must come first: in valid UTF-8 the bytes 80 to 9F occur only as continuation bytes, so the
  // loop need look for C1 controls only after C2. ESC "[2J" becomes "?[2J", C2 9B becomes one "?",
  // and C2 A0 stays.
  const std::string valid = unicode::ToValidUtf8(text);
  std::string safe;
  safe.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    if (byte < 0x20 || byte == 0x7f) {
      safe += '?';
    } else if (byte == 0xc2 && i + 1 < valid.size() &&
               static_cast<unsigned char>(valid[i + 1]) < 0xa0) {
      // U+0080 to U+009F, the C1 controls (CSI among them), written as C2 80 to C2 9F.
      safe += '?';
      // Steps over the second byte, so the pair yields a single "?".
      ++i;
    } else {
      safe += valid[i];
    }
  }
  return safe;
}

std::string LogStamp(WallTime time, const LocalZone& zone) {
  std::string stamp;
  AppendLogTime(stamp, zone.At(time));
  return stamp;
}

std::string SummaryLine(const ExchangeRecord& record, const LocalZone& zone) {
  std::string line = LogStamp(record.time, zone) + " ";
  const std::string name = EndpointName(record.endpoint);
  // Returns before the request is looked at, so a refused exchange needs no usable body.
  if (record.status != 200) {
    return line + TerminalSafe(name) + " " + std::to_string(record.status) + " from " +
           record.remote + ": " + TerminalSafe(record.error);
  }
  const std::string mode = record.sealed ? "sealed" : "plain";
  if (name == "push") {
    const std::string kind = encoding::strVal(record.request, "push_kind");
    line += TerminalSafe(kind.empty() ? "push" : kind) + " " +
            TerminalSafe(record.host.empty() ? "(no hostname)" : record.host) + " " + mode;
    AppendPushDetails(line, record.request);
    return line;
  }
  if (name == "scripts-sync") {
    const auto scripts = record.request.find("scripts");
    const std::size_t files =
        scripts != record.request.end() && scripts->is_array() ? scripts->size() : 0;
    return line + name + " " + mode + ": " + std::to_string(files) + " files in " +
           TerminalSafe(encoding::strVal(record.request, "install_dir"));
  }
  return line + TerminalSafe(name) + " " + mode;
}

}  // namespace orvo::devserver
