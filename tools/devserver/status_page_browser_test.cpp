// The status page in a real browser: headless Chromium loads it from the listener after a few
// pushes. The screenshot and the DOM it saw stay in this test's build directory
// (status_page.png, status_page.html) so that a failure can be looked at.
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>

#include "base/clock.h"
#include "devserver/directives_source.h"
#include "devserver/exchange.h"
#include "devserver/exchange_log.h"
#include "devserver/host_board.h"
#include "devserver/http_server.h"
#include "devserver/page.h"
#include "devserver/secrets.h"
#include "platform/process.h"
#include "testing/temp_dir.h"

namespace orvo::devserver {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr char kChromium[] = "/usr/bin/chromium";
constexpr int kWindowWidth = 900;
constexpr int kWindowHeight = 700;

// What each push reports; the chart must follow these values in this order.
const std::deque<double> kCpuValues = {10, 40, 25, 70, 55};
// Agent texts that would become markup if the page did not escape them.
constexpr char kHostName[] = "web-1 <i>lab</i>";
constexpr char kHostileKey[] = "custom.<img src=x onerror=alert(1)>";
constexpr char kHostileText[] = "<b>bold</b> & </td></tr></table>";

// The points of the first polyline after `from` in text, "" when there is none.
std::string PointsAfter(const std::string& text, std::size_t from) {
  const std::string marker = "<polyline points=\"";
  const auto start = text.find(marker, from);
  if (start == std::string::npos) return "";
  const auto begin = start + marker.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

std::string ReadFileText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Width and height from a PNG's header chunk; zeros when the bytes are not a PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& png) {
  static constexpr std::array<unsigned char, 8> kSignature = {0x89, 'P',  'N',  'G',
                                                              '\r', '\n', 0x1a, '\n'};
  if (png.size() < 24 ||
      png.compare(0, 8, reinterpret_cast<const char*>(kSignature.data()), 8) != 0 ||
      png.compare(12, 4, "IHDR") != 0) {
    return {0, 0};
  }
  const auto big_endian = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(png[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

TEST(StatusPageInChromium, ShowsTheHostWithItsChartsAndNoMarkupFromTheAgent) {
  ASSERT_TRUE(fs::exists(kChromium))
      << kChromium << " is missing: scripts/setup.sh installs Debian's chromium";
  testkit::TempDir dir;

  const Secrets secrets{"browser-test-token", "browser-test-key"};
  DirectivesSource directives;
  auto log = ExchangeLog::Open(dir.path() + "/exchanges.jsonl");
  ASSERT_TRUE(log.ok()) << log.error().message;
  HostBoard board;
  std::ostringstream console;
  SystemClock clock;
  ExchangeHandler handler(ExchangeSettings{secrets, true}, directives, **log, board, console,
                          clock);
  auto server = HttpServer::Start(handler, ListenSettings{"127.0.0.1", 0, std::nullopt});
  ASSERT_TRUE(server.ok()) << server.error().message;
  const std::string origin = (*server)->origin();

  httplib::Client client(origin);
  for (std::size_t i = 0; i < kCpuValues.size(); ++i) {
    const std::string ts = "2026-12-14T11:22:1" + std::to_string(i) + "Z";
    const Json push = {{"hostname", kHostName},
                       {"agent_version", "1.15.1"},
                       {"metrics",
                        {{{"key", "cpu.usage_percent"}, {"value", kCpuValues[i]}, {"ts", ts}},
                         {{"key", kHostileKey}, {"value_text", kHostileText}, {"ts", ts}}}}};
    const auto answer =
        client.Post(std::string(kPushPath), {{"X-ORVO-Agent-Token", secrets.agent_token}},
                    push.dump(), "application/json");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    ASSERT_EQ(answer->status, 200) << answer->body;
  }

  const fs::path output_dir = ORVO_TEST_OUTPUT_DIR;
  const fs::path screenshot = output_dir / "status_page.png";
  const fs::path dom_copy = output_dir / "status_page.html";
  fs::remove(screenshot);
  fs::remove(dom_copy);
  // A fresh profile; the background-networking switches keep the browser off the network
  // (only the loopback page is fetched).
  platform::ProcessSpec spec;
  spec.argv = {
      kChromium,
      "--headless",
      "--no-sandbox",  // required as root
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-quic",
      "--no-first-run",
      "--no-default-browser-check",
      "--no-proxy-server",
      "--hide-scrollbars",
      "--user-data-dir=" + dir.path() + "/chromium-profile",
      "--window-size=" + std::to_string(kWindowWidth) + "," + std::to_string(kWindowHeight),
      "--screenshot=" + screenshot.string(),
      "--dump-dom",
      origin + "/"};
  spec.timeout = std::chrono::seconds(120);
  // The browser and everything it started form one process group, killed at the deadline.
  const platform::ProcessResult browser = platform::MakeProcessRunner()->Run(spec);
  (*server)->Stop();
  std::ofstream(dom_copy, std::ios::binary) << browser.output;
  ASSERT_TRUE(browser.Succeeded()) << "chromium: " << browser.ErrorText();

  const std::string& dom = browser.output;
  // The host, its text shown as text.
  EXPECT_NE(dom.find("<h2>web-1 &lt;i&gt;lab&lt;/i&gt;</h2>"), std::string::npos) << dom_copy;
  EXPECT_NE(dom.find("pushes: " + std::to_string(kCpuValues.size())), std::string::npos);
  // Nothing an agent sent became an element or an attribute.
  for (const char* markup : {"<i>", "<img", "<b>", "onerror=\""}) {
    EXPECT_EQ(dom.find(markup), std::string::npos) << markup << " in " << dom_copy;
  }
  EXPECT_NE(dom.find("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;"),
            std::string::npos)
      << dom_copy;

  // The CPU row holds an SVG chart whose line runs through the pushed values in order.
  const auto cpu_row = dom.find("<td>cpu.usage_percent</td>");
  ASSERT_NE(cpu_row, std::string::npos) << dom_copy;
  const auto chart = dom.find("<svg", cpu_row);
  ASSERT_NE(chart, std::string::npos) << dom_copy;
  EXPECT_LT(chart, dom.find("</tr>", cpu_row)) << "the chart is not in the CPU row";
  const std::string points = PointsAfter(dom, chart);
  EXPECT_EQ(points, PointsAfter(Sparkline(kCpuValues, "cpu"), 0));
  EXPECT_EQ(std::count(points.begin(), points.end(), ','), std::ptrdiff_t(kCpuValues.size()));

  const auto [width, height] = PngSize(ReadFileText(screenshot));
  EXPECT_EQ(width, std::uint32_t(kWindowWidth)) << screenshot;
  EXPECT_EQ(height, std::uint32_t(kWindowHeight)) << screenshot;
}

}  // namespace
}  // namespace orvo::devserver
