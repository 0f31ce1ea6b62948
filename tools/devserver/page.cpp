#include "devserver/page.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

#include "base/time_text.h"
#include "base/unicode.h"

namespace orvo::devserver {
namespace {

constexpr int kChartWidth = 160;
constexpr int kChartHeight = 32;
constexpr int kChartMargin = 2;

// Numbers for the reader: at most six significant digits ("41.2345", "1.23457e+09").
std::string ShortNumber(double value) {
  std::array<char, 64> text;
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 6);
  return std::string(text.data(), result.ptr);
}

// A chart coordinate with one decimal.
std::string Coordinate(double value) {
  std::array<char, 64> text;
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, 1);
  return std::string(text.data(), result.ptr);
}

std::string Age(WallTime then, WallTime now) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
  if (seconds < 0) return "just now";
  if (seconds < 120) return std::to_string(seconds) + " s ago";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min ago";
  return std::to_string(seconds / 3600) + " h ago";
}

constexpr std::string_view kStyle =
    "body{font-family:sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.3em}h2{font-size:1.1em;margin-top:1.5em}"
    "table{border-collapse:collapse}td,th{padding:2px 10px;text-align:left;"
    "border-bottom:1px solid #ddd;vertical-align:middle}"
    "td.value{font-family:monospace;text-align:right}"
    ".meta{color:#666}svg polyline{fill:none;stroke:#2266cc;stroke-width:1.5}svg "
    "circle{fill:#2266cc}";

void AppendHost(std::string& html, const std::string& name, const HostRecord& host, WallTime now) {
  html += "<section class=\"host\"><h2>" + HtmlEscape(name) + "</h2>\n<p class=\"meta\">";
  html += "last " + HtmlEscape(host.last_kind) + " at " + UtcTimestamp(host.last_push) + " (" +
          Age(host.last_push, now) + "), pushes: " + std::to_string(host.pushes);
  if (!host.ip_address.empty()) html += ", " + HtmlEscape(host.ip_address);
  if (!host.os.empty()) html += ", " + HtmlEscape(host.os);
  if (!host.agent_version.empty()) html += ", agent " + HtmlEscape(host.agent_version);
  html += "</p>\n";
  if (host.dropped_metrics > 0) {
    html += "<p class=\"meta\">" + std::to_string(host.dropped_metrics) +
            " readings of further metrics not shown</p>\n";
  }
  if (host.metrics.empty()) {
    html += "<p>No readings yet.</p></section>\n";
    return;
  }
  html += "<table><tr><th>metric</th><th>latest</th><th>recent</th></tr>\n";
  for (const auto& [key, metric] : host.metrics) {
    html += "<tr><td>" + HtmlEscape(key) + "</td><td class=\"value\">";
    if (metric.latest_value) html += ShortNumber(*metric.latest_value);
    if (metric.latest_value && !metric.latest_text.empty()) html += " ";
    if (!metric.latest_text.empty()) html += HtmlEscape(metric.latest_text);
    html += "</td><td>" + Sparkline(metric.values, key) + "</td></tr>\n";
  }
  html += "</table></section>\n";
}

}  // namespace

std::string HtmlEscape(std::string_view text) {
  const std::string valid = unicode::ToValidUtf8(text);
  std::string escaped;
  escaped.reserve(valid.size());
  for (const char c : valid) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&#39;";
        break;
      default:
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7f) {
          escaped += "\xEF\xBF\xBD";
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string Sparkline(const std::deque<double>& values, std::string_view label) {
  const std::string title = HtmlEscape(label);
  std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                    std::to_string(kChartWidth) + "\" height=\"" + std::to_string(kChartHeight) +
                    "\" role=\"img\" aria-label=\"" + title + "\"><title>" + title + "</title>";
  if (!values.empty()) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    // Halved so that the span of two values near the double's limits stays finite.
    const double half_span = *high / 2 - *low / 2;
    const double usable_height = kChartHeight - 2 * kChartMargin;
    const double step =
        values.size() > 1 ? double(kChartWidth - 2 * kChartMargin) / double(values.size() - 1) : 0;
    std::string last_x;
    std::string last_y;
    svg += "<polyline points=\"";
    for (std::size_t i = 0; i < values.size(); ++i) {
      const double share = half_span > 0 ? (values[i] / 2 - *low / 2) / half_span : 0.5;
      last_x = Coordinate(kChartMargin + step * double(i));
      last_y = Coordinate(kChartMargin + usable_height * (1 - share));
      if (i > 0) svg += ' ';
      svg += last_x + "," + last_y;
    }
    // The dot marks the latest value, and alone shows a single one.
    svg += "\"/><circle cx=\"" + last_x + "\" cy=\"" + last_y + "\" r=\"2\"/>";
  }
  svg += "</svg>";
  return svg;
}

std::string RenderPage(const HostBoard& board, WallTime now, int refresh_seconds) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"refresh\" content=\"" +
      std::to_string(refresh_seconds) + "\"><title>orvo-devserver</title><style>" +
      std::string(kStyle) + "</style></head><body>\n<h1>orvo-devserver</h1>\n<p class=\"meta\">" +
      UtcTimestamp(now) + ", refreshed every " + std::to_string(refresh_seconds) + " s</p>\n";
  board.Read([&](const std::map<std::string, HostRecord>& hosts) {
    if (hosts.empty()) html += "<p>No agent has pushed yet.</p>\n";
    for (const auto& [name, host] : hosts) AppendHost(html, name, host, now);
  });
  html += "</body></html>\n";
  return html;
}

}  // namespace orvo::devserver
