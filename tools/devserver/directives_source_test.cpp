// Directives files: JSON and YAML read into the JSON text that is answered, and the file read
// again when it changes.
#include "devserver/directives_source.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace orvo::devserver {
namespace {

namespace fs = std::filesystem;

TEST(ParseDirectives, YamlAndJsonBecomeTheJsonTextThatIsAnswered) {
  struct Case {
    const char* name;
    DirectivesFormat format;
    const char* text;
    const char* json;  // nullptr: an error
  };
  const Case cases[] = {
      {"json as the agent writes numbers", DirectivesFormat::kJson,
       R"({ "poll_interval_sec": 60.0, "x": 1e21, "y": 0.000001 })",
       R"({"poll_interval_sec":60,"x":1e+21,"y":0.000001})"},
      {"json null is an empty object", DirectivesFormat::kJson, "null", "{}"},
      {"json array refused", DirectivesFormat::kJson, "[1]", nullptr},
      {"json broken", DirectivesFormat::kJson, R"({"a":)", nullptr},
      {"json text escaped as the agent escapes", DirectivesFormat::kJson, R"({"a":"<&>"})",
       R"({"a":"\u003c\u0026\u003e"})"},
      {"yaml plain scalars typed, quoted ones texts", DirectivesFormat::kYaml,
       "poll_interval_sec: 60\nname: \"60\"\non: true\noff: 'false'\nnothing: ~\n"
       "ratio: 2.5\nbig: 0x10\noct: 0o17\nword: yes\nneg: -7\n",
       R"({"big":16,"name":"60","neg":-7,"nothing":null,"oct":15,"off":"false","on":true,)"
       R"("poll_interval_sec":60,"ratio":2.5,"word":"yes"})"},
      {"yaml nested lists and maps", DirectivesFormat::kYaml,
       "probes:\n  - id: 7\n    name: web\n    config: {url: \"http://x/\"}\nscripts: []\n",
       R"({"probes":[{"config":{"url":"http://x/"},"id":7,"name":"web"}],"scripts":[]})"},
      {"yaml .inf stays a text", DirectivesFormat::kYaml, "x: .inf\n", R"({"x":".inf"})"},
      {"yaml !!str keeps digits a text", DirectivesFormat::kYaml, "x: !!str 12\n", R"({"x":"12"})"},
      {"yaml empty document is an empty object", DirectivesFormat::kYaml, "# nothing\n", "{}"},
      {"yaml list at the top refused", DirectivesFormat::kYaml, "- 1\n", nullptr},
      {"yaml key given twice refused", DirectivesFormat::kYaml, "a: 1\na: 2\n", nullptr},
      {"yaml broken", DirectivesFormat::kYaml, "a: [1, 2\nb: 3\n", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseDirectives(c.text, c.format);
    if (c.json == nullptr) {
      EXPECT_FALSE(parsed.ok());
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->json, c.json);
  }
}

TEST(ParseDirectives, FormatFollowsTheFileName) {
  EXPECT_EQ(FormatOf("d.yaml"), DirectivesFormat::kYaml);
  EXPECT_EQ(FormatOf("/x/d.yml"), DirectivesFormat::kYaml);
  EXPECT_EQ(FormatOf("d.json"), DirectivesFormat::kJson);
  EXPECT_EQ(FormatOf("yaml"), DirectivesFormat::kJson);
}

class DirectivesFileTest : public testing::Test {
 protected:
  // Writes the file and moves its modification time on, as an editor saving it later would:
  // two writes within one tick of the file system's clock would otherwise share a time.
  void Save(const std::string& content) {
    dir_.Write("d.yaml", content);
    stamp_ += std::chrono::seconds(1);
    fs::last_write_time(path_, stamp_);
  }

  testkit::TempDir dir_;
  std::string path_ = dir_.path() + "/d.yaml";
  fs::file_time_type stamp_ = fs::file_time_type::clock::now();
};

TEST_F(DirectivesFileTest, ChangedFileIsReadAgainOnTheNextRequest) {
  Save("poll_interval_sec: 60\n");
  DirectivesSource source(path_);
  ASSERT_TRUE(source.Load().ok());
  auto first = source.Current();
  EXPECT_EQ(first.directives->json, R"({"poll_interval_sec":60})");
  EXPECT_FALSE(first.notice.has_value());

  Save("poll_interval_sec: 30\n");  // same size, later time
  auto second = source.Current();
  EXPECT_EQ(second.directives->json, R"({"poll_interval_sec":30})");
  EXPECT_EQ(second.notice, "directives reloaded from " + path_);
  EXPECT_FALSE(source.Current().notice.has_value()) << "said once per change";
}

TEST_F(DirectivesFileTest, BrokenOrMissingFileKeepsTheLastGoodDirectives) {
  Save("heartbeat_interval_sec: 10\n");
  DirectivesSource source(path_);
  ASSERT_TRUE(source.Load().ok());

  Save("heartbeat_interval_sec: [\n");
  auto broken = source.Current();
  EXPECT_EQ(broken.directives->json, R"({"heartbeat_interval_sec":10})");
  ASSERT_TRUE(broken.notice.has_value());
  EXPECT_TRUE(broken.notice->starts_with(path_ + ": ")) << *broken.notice;
  EXPECT_TRUE(broken.notice->ends_with("; keeping the previous directives")) << *broken.notice;
  EXPECT_FALSE(source.Current().notice.has_value());

  fs::remove(path_);
  auto missing = source.Current();
  EXPECT_EQ(missing.directives->json, R"({"heartbeat_interval_sec":10})");
  ASSERT_TRUE(missing.notice.has_value());
  EXPECT_NE(missing.notice->find("no such file or directory"), std::string::npos);

  Save("heartbeat_interval_sec: 20\n");
  EXPECT_EQ(source.Current().directives->json, R"({"heartbeat_interval_sec":20})");
}

TEST_F(DirectivesFileTest, NoFileAnswersAnEmptyObjectAndABadFileStopsTheStart) {
  DirectivesSource none;
  ASSERT_TRUE(none.Load().ok());
  EXPECT_EQ(none.Current().directives->json, "{}");

  DirectivesSource missing(path_);
  EXPECT_FALSE(missing.Load().ok());
  Save("- not a mapping\n");
  DirectivesSource list(path_);
  auto loaded = list.Load();
  ASSERT_FALSE(loaded.ok());
  EXPECT_EQ(loaded.error().message, path_ + ": directives must be a mapping at the top level");
}

}  // namespace
}  // namespace orvo::devserver
