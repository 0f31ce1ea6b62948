#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/command_line_windows.h"
#include "testing/vectors.h"

namespace orvo::platform {
namespace {

TEST(ComposeCommandLine, GivesWhatGoWritesForEveryVector) {
  const nlohmann::json vectors = testkit::LoadVectors("windows_cmdline.json");
  int cases = 0;
  for (const nlohmann::json& c : vectors.at("cases")) {
    ++cases;
    SCOPED_TRACE("case " + std::to_string(c.at("id").get<int>()));
    const auto args = c.at("args").get<std::vector<std::string>>();
    const auto escaped = c.at("escaped").get<std::vector<std::string>>();
    ASSERT_EQ(args.size(), escaped.size());
    for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(EscapeArgument(args[i]), escaped[i]);
    EXPECT_EQ(ComposeCommandLine(args), c.at("command_line").get<std::string>());
  }
  EXPECT_GT(cases, 0);
}

}  // namespace
}  // namespace orvo::platform
