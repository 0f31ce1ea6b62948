#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/paths.h"
#include "platform/windows/path_rules_windows.h"
#include "platform/windows/wide_text_windows.h"
#include "testing/vectors.h"

namespace orvo::platform {
namespace {

std::string FromSlash(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

std::string Describe(const nlohmann::json& c) {
  return "case " + std::to_string(c.at("id").get<int>()) + ": " + c.dump();
}

TEST(WindowsPaths, ClassifiesPathsAsGoFilepathDoesOnWindows) {
  const nlohmann::json vectors = testkit::LoadVectors("windows_paths.json");
  int checked = 0;
  for (const nlohmann::json& c : vectors.at("cases")) {
    if (c.at("kind") != "path") continue;
    const std::string path = c.at("path");
    EXPECT_EQ(CleanPath(path), c.at("clean").get<std::string>()) << Describe(c);
    EXPECT_EQ(DirOf(path), c.at("dir").get<std::string>()) << Describe(c);
    EXPECT_EQ(IsAbsPath(path), c.at("is_abs").get<bool>()) << Describe(c);
    EXPECT_EQ(path.substr(0, VolumeNameLength(path)), c.at("volume_name").get<std::string>())
        << Describe(c);
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no path cases in the vectors";
}

// The seam joins two elements; the few longer lists in the vectors are joined pairwise from
// the left, which is what Go's Join gives for each of them.
TEST(WindowsPaths, JoinsAsGoFilepathDoesOnWindows) {
  const nlohmann::json vectors = testkit::LoadVectors("windows_paths.json");
  for (const nlohmann::json& c : vectors.at("cases")) {
    if (c.at("kind") != "join") continue;
    const std::vector<std::string> elems = c.at("elems");
    ASSERT_GE(elems.size(), 2u) << Describe(c);
    std::string joined = JoinPath(elems[0], elems[1]);
    for (std::size_t i = 2; i < elems.size(); ++i) joined = JoinPath(joined, elems[i]);
    EXPECT_EQ(joined, c.at("join").get<std::string>()) << Describe(c);
  }
}

// The managed directory's containment steps, built from the seam's functions as the
// deployment builds them.
TEST(WindowsPaths, ContainmentStepsMatchGo) {
  const nlohmann::json vectors = testkit::LoadVectors("windows_paths.json");
  for (const nlohmann::json& c : vectors.at("cases")) {
    if (c.at("kind") != "contain") continue;
    const std::string root = c.at("root");
    const std::string cleaned = CleanPath(FromSlash(c.at("rel")));
    EXPECT_EQ(cleaned, c.at("cleaned").get<std::string>()) << Describe(c);
    EXPECT_EQ(IsAbsPath(cleaned), c.at("is_abs").get<bool>()) << Describe(c);
    EXPECT_EQ(cleaned.substr(0, VolumeNameLength(cleaned)), c.at("volume_name").get<std::string>())
        << Describe(c);
    bool has_dotdot = false;
    for (const std::string_view part : PathComponents(cleaned)) has_dotdot |= part == "..";
    EXPECT_EQ(has_dotdot, c.at("has_dotdot").get<bool>()) << Describe(c);
    const std::string target = JoinPath(root, cleaned);
    EXPECT_EQ(target, c.at("target").get<std::string>()) << Describe(c);
    const std::string prefix = CleanPath(root) + kPathSeparator;
    EXPECT_EQ(prefix, c.at("prefix").get<std::string>()) << Describe(c);
    EXPECT_EQ(target.starts_with(prefix), c.at("inside").get<bool>()) << Describe(c);
  }
}

TEST(WindowsPaths, ComponentsSplitAtEitherSeparator) {
  struct ComponentsCase {
    std::string_view path;
    std::vector<std::string_view> want;
  };
  const ComponentsCase cases[] = {
      {"", {}},
      {"\\/.\\", {}},
      {"a\\b/c", {"a", "b", "c"}},
      {"C:\\a\\.\\..\\b", {"C:", "a", "..", "b"}},
      {"..\\x/", {"..", "x"}},
  };
  for (const ComponentsCase& c : cases) EXPECT_EQ(PathComponents(c.path), c.want) << c.path;
}

TEST(WindowsPaths, ProgramsAndDefaultsAreWindowsOwn) {
  EXPECT_STREQ(kDefaultConfigPath, "C:\\orvo-agent\\config.yaml");
  EXPECT_EQ(kPathSeparator, '\\');
  EXPECT_EQ(std::vector<std::string>(kShellArgv.begin(), kShellArgv.end()),
            (std::vector<std::string>{"cmd", "/C"}));
  EXPECT_EQ(std::vector<std::string>(kScriptHostArgv.begin(), kScriptHostArgv.end()),
            (std::vector<std::string>{"powershell", "-NoProfile", "-NonInteractive",
                                      "-ExecutionPolicy", "Bypass", "-File"}));
}

// Go's results were taken with C:\work\dir as the working directory: the test runs there and
// puts the old one back.
class RecordedWorkingDirectory : public testing::Test {
 protected:
  void SetUp() override {
    saved_.resize(GetCurrentDirectoryW(0, nullptr));
    saved_.resize(GetCurrentDirectoryW(static_cast<DWORD>(saved_.size()), saved_.data()));
    ASSERT_FALSE(saved_.empty());
    CreateDirectoryW(L"C:\\work", nullptr);
    CreateDirectoryW(L"C:\\work\\dir", nullptr);
    ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\work\\dir"));
  }
  void TearDown() override { EXPECT_TRUE(SetCurrentDirectoryW(saved_.c_str())); }

  std::wstring saved_;
};

TEST_F(RecordedWorkingDirectory, AbsResolvesAsGoFilepathAbsDoesOnWindows) {
  const nlohmann::json vectors = testkit::LoadVectors("windows_paths.json");
  int checked = 0;
  for (const nlohmann::json& c : vectors.at("cases")) {
    if (c.at("kind") != "path" || !c.at("abs_recorded").get<bool>()) continue;
    const auto abs = AbsPath(c.at("path").get<std::string>());
    if (c.contains("abs_error")) {
      ASSERT_FALSE(abs.ok()) << Describe(c);
      EXPECT_EQ(abs.error().message, c.at("abs_error").get<std::string>()) << Describe(c);
    } else {
      ASSERT_TRUE(abs.ok()) << Describe(c) << ": " << abs.error().message;
      EXPECT_EQ(*abs, c.at("abs").get<std::string>()) << Describe(c);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no recorded Abs cases in the vectors";
}

}  // namespace
}  // namespace orvo::platform
