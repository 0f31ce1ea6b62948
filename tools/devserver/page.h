// The read-only status page: the hosts seen, their last push, and per metric the latest value
// with a line chart of the recent values. Self-contained HTML: no scripts, fonts or links.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "devserver/host_board.h"

namespace orvo::devserver {

// Text made safe for HTML element content and for attribute values in double or single
// quotes, in HTML and in inline SVG alike: & < > " ' become character references, invalid
// UTF-8 becomes U+FFFD and control characters other than tab and newline become U+FFFD.
std::string HtmlEscape(std::string_view text);

// The chart of values as inline SVG, oldest at the left, scaled between their least and
// greatest; label names the chart for screen readers and as its tooltip.
std::string Sparkline(const std::deque<double>& values, std::string_view label);

// The whole page; it asks the browser to load it again every refresh_seconds.
std::string RenderPage(const HostBoard& board, WallTime now, int refresh_seconds = 5);

}  // namespace orvo::devserver
