// The page's escaping and its charts.
#include "devserver/page.h"

#include <gtest/gtest.h>

namespace orvo::devserver {
namespace {

TEST(HtmlEscape, MakesAgentTextSafeInTextAndInQuotedAttributes) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain.key_1", "plain.key_1"},
      {"<script>", "&lt;script&gt;"},
      {"a&b", "a&amp;b"},
      {"\"onload='x'", "&quot;onload=&#39;x&#39;"},
      {"&lt;", "&amp;lt;"},
      {"bad\xFF", "bad\xEF\xBF\xBD"},
      {std::string("nul\0x", 5), "nul\xEF\xBF\xBDx"},
      {"tab\tnew\nline", "tab\tnew\nline"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
  };
  for (const auto& [text, escaped] : cases) EXPECT_EQ(HtmlEscape(text), escaped) << text;
}

// The points of a chart's polyline.
std::string Points(const std::string& svg) {
  const std::string marker = "points=\"";
  const auto start = svg.find(marker);
  if (start == std::string::npos) return "";
  return svg.substr(start + marker.size(),
                    svg.find('"', start + marker.size()) - start - marker.size());
}

TEST(Sparkline, OldestLeftLeastAtTheBottomGreatestAtTheTop) {
  EXPECT_EQ(Points(Sparkline({0, 10, 5}, "k")), "2.0,30.0 80.0,2.0 158.0,16.0");
  EXPECT_EQ(Points(Sparkline({7, 7}, "k")), "2.0,16.0 158.0,16.0");
  EXPECT_EQ(Points(Sparkline({42}, "k")), "2.0,16.0");
  // Values at the ends of the double's range still give finite coordinates.
  EXPECT_EQ(Points(Sparkline({-1.7e308, 1.7e308}, "k")), "2.0,30.0 158.0,2.0");
  EXPECT_EQ(Points(Sparkline({}, "k")), "");
  EXPECT_NE(Sparkline({1, 2}, "k").find("<circle cx=\"158.0\" cy=\"2.0\""), std::string::npos);
}

TEST(RenderPage, ListsHostsWithLastPushAndRefreshesItself) {
  HostBoard board;
  EXPECT_NE(RenderPage(board, WallTime{}).find("No agent has pushed yet."), std::string::npos);

  nlohmann::json push = {
      {"hostname", "web-1"},
      {"ip_address", "10.1.2.3"},
      {"agent_version", "1.15.1"},
      {"metrics", {{{"key", "cpu.usage_percent"}, {"value", 12.25}, {"ts", "t"}}}}};
  const WallTime pushed{std::chrono::seconds(1'800'000'000)};
  board.Record(push, pushed);
  const std::string page = RenderPage(board, pushed + std::chrono::seconds(7), 3);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"3\">"), std::string::npos);
  EXPECT_NE(page.find("<h2>web-1</h2>"), std::string::npos);
  EXPECT_NE(page.find("last push at 2027-01-15T08:00:00Z (7 s ago), pushes: 1, 10.1.2.3"),
            std::string::npos);
  EXPECT_NE(page.find("<td>cpu.usage_percent</td><td class=\"value\">12.25</td>"),
            std::string::npos);
  // Self-contained: nothing is fetched and nothing runs.
  for (const char* outside : {"<script", "src=", "href=", "@import", "url("}) {
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  }
}

}  // namespace
}  // namespace orvo::devserver
