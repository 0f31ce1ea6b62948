#include "agent/options.h"

#include <gtest/gtest.h>

#include "testing/vectors.h"

namespace orvo::agent {
namespace {

// Every recorded run of Go's flag package: the same exit status, standard error and parsed
// values, for both default configuration paths.
TEST(ParseCommandLine, BehavesAsGoFlagOnEveryRecordedCase) {
  const auto vectors = testkit::LoadVectors("flags.json");
  ASSERT_FALSE(vectors["cases"].empty());
  for (const auto& c : vectors["cases"]) {
    SCOPED_TRACE("case " + std::to_string(c["id"].get<int>()));
    const auto args = c["args"].get<std::vector<std::string>>();
    const auto parsed = ParseCommandLine("<argv0>", args, c["config_default"].get<std::string>());
    const int exit_code = parsed.run ? 0 : parsed.exit_code;
    EXPECT_EQ(exit_code, c["exit_code"].get<int>());
    EXPECT_EQ(parsed.run ? std::string() : parsed.error_output, c["stderr"].get<std::string>());
    const bool recorded_run = c.contains("parsed") && !c["parsed"].is_null();
    EXPECT_EQ(parsed.run, recorded_run);
    if (parsed.run && recorded_run) {
      EXPECT_EQ(parsed.options.config, c["parsed"]["config"].get<std::string>());
      EXPECT_EQ(parsed.options.version, c["parsed"]["version"].get<bool>());
      EXPECT_EQ(parsed.options.rest, c["parsed"]["args"].get<std::vector<std::string>>());
    }
  }
}

}  // namespace
}  // namespace orvo::agent
