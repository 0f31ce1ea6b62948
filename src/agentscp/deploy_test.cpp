#include "agentscp/deploy.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "encoding/base64.h"
#include "testing/file_system.h"
#include "testing/forked_child.h"
#include "testing/temp_dir.h"
#include "testing/vectors.h"

namespace orvo::agentscp {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using Json = nlohmann::json;
namespace fs = std::filesystem;

// SHA-256 of "abc" and of "hello", published test values.
constexpr char kAbcSha256[] = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr char kHelloSha256[] = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";

std::string Base64(const std::string& bytes) {
  return encoding::Base64Encode(bytes, encoding::Base64Alphabet::kStandard,
                                encoding::Base64Padding::kPadded);
}

Json Item(Json rel_path, const std::string& content, std::int64_t id = 1) {
  return Json{
      {"deployment_id", id}, {"rel_path", std::move(rel_path)}, {"content_b64", Base64(content)}};
}

// What the entry itself is (a link not followed), and the content of a regular file.
struct EntryState {
  testkit::EntryStat stat;
  std::string content;  // a file's bytes, a link's target text
  bool operator==(const EntryState&) const = default;
};

// Permission bits, the way the tests write them.
unsigned PermBits(fs::perms perms) {
  return static_cast<unsigned>(perms & fs::perms::mask);
}

// A scratch directory "base" (reachable by every user, for the unprivileged child) holding
// the managed directory "managed" and its sibling "outside", which holds a file and an empty
// directory. Every test ends by checking that nothing below "outside" changed, so no case,
// failing or not, can write outside the managed directory unnoticed.
class DeployDir : public testing::Test {
 protected:
  void SetUp() override {
    std::error_code error;
    fs::permissions(base_, static_cast<fs::perms>(0755), error);
    ASSERT_FALSE(error) << base_;
    ASSERT_NO_FATAL_FAILURE(MakeDirAt(root_, 0755));
    ASSERT_NO_FATAL_FAILURE(MakeDirAt(outside_, 0755));
    ASSERT_NO_FATAL_FAILURE(MakeDirAt(outside_ + "/sub", 0755));
    WriteFile(outside_ + "/victim", "precious", 0644);
    outside_before_ = Snapshot(outside_);
  }
  void TearDown() override {
    EXPECT_EQ(Snapshot(outside_), outside_before_) << "something below " << outside_ << " changed";
  }

  static void WriteFile(const std::string& path, const std::string& content, unsigned mode) {
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      ASSERT_TRUE(out.write(content.data(), static_cast<std::streamsize>(content.size()))) << path;
    }
    std::error_code error;
    fs::permissions(path, static_cast<fs::perms>(mode), error);
    ASSERT_FALSE(error) << path << ": " << error.message();
  }

  static void MakeDirAt(const std::string& path, unsigned mode) {
    std::error_code error;
    ASSERT_TRUE(fs::create_directory(path, error)) << path << ": " << error.message();
    fs::permissions(path, static_cast<fs::perms>(mode), error);
    ASSERT_FALSE(error) << path << ": " << error.message();
  }

  // Every entry below dir by its path below dir; links are described, never followed.
  static std::map<std::string, EntryState> Snapshot(const std::string& dir) {
    std::map<std::string, EntryState> entries;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
      const std::string path = it->path().string();
      const std::optional<testkit::EntryStat> stat = testkit::StatEntry(path);
      if (!stat) continue;
      EntryState state;
      state.stat = *stat;
      if (stat->type == fs::file_type::regular) state.content = ReadAll(path);
      if (stat->type == fs::file_type::symlink) state.content = fs::read_symlink(path).string();
      entries[path.substr(dir.size() + 1)] = state;
    }
    return entries;
  }

  static std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // The paths below the managed directory, directories included.
  std::vector<std::string> Tree() const {
    std::vector<std::string> paths;
    for (const auto& [path, state] : Snapshot(root_)) paths.push_back(path);
    return paths;
  }

  std::string Read(const std::string& rel) const { return ReadAll(root_ + "/" + rel); }
  // What root/rel itself is, a link not followed.
  testkit::EntryStat Stat(const std::string& rel) const {
    const std::optional<testkit::EntryStat> stat = testkit::StatEntry(root_ + "/" + rel);
    EXPECT_TRUE(stat.has_value()) << rel;
    return stat.value_or(testkit::EntryStat{});
  }
  unsigned Perms(const std::string& rel) const { return PermBits(Stat(rel).perms); }
  fs::file_type Type(const std::string& rel) const { return Stat(rel).type; }
  static void LinkAt(const std::string& target, const std::string& path) {
    std::error_code error;
    fs::create_symlink(target, path, error);
    ASSERT_FALSE(error) << path << ": " << error.message();
  }
  void Link(const std::string& target, const std::string& rel) {
    LinkAt(target, root_ + "/" + rel);
  }
  void MakeDir(const std::string& rel, unsigned mode = 0755) { MakeDirAt(root_ + "/" + rel, mode); }
  void ClearRoot() {
    for (const auto& entry : std::filesystem::directory_iterator(root_)) {
      std::filesystem::remove_all(entry.path());
    }
  }

  std::vector<DeployAck> Deploy(const std::vector<Json>& items) {
    return DeployFiles(root_, items);
  }
  DeployAck DeployOne(const Json& item) {
    const std::vector<DeployAck> acks = Deploy({item});
    EXPECT_EQ(acks.size(), 1u);
    return acks.empty() ? DeployAck{} : acks[0];
  }

  // Reachable by every user (SetUp opens it up), for the unprivileged children.
  testkit::TempDir scratch_{"orvo-deploy"};
  const std::string base_ = scratch_.path();
  const std::string root_ = base_ + "/managed";
  const std::string outside_ = base_ + "/outside";

 private:
  std::map<std::string, EntryState> outside_before_;
  testkit::ScopedCreationMask creation_mask_{static_cast<fs::perms>(022)};
};

TEST_F(DeployDir, ExecutableScriptCreatesItsDirectoryAndIsAcknowledgedWithItsHash) {
  Json item = Item("tools/check.sh", "abc", 42);
  item["executable"] = true;
  const DeployAck ack = DeployOne(item);
  EXPECT_TRUE(ack.OK) << ack.Error;
  EXPECT_EQ(ack.DeploymentID, 42);
  EXPECT_EQ(ack.Error, "");
  EXPECT_EQ(ack.SHA256, kAbcSha256);
  EXPECT_EQ(Read("tools/check.sh"), "abc");
  EXPECT_EQ(Perms("tools"), 0755u);
  EXPECT_EQ(Type("tools"), fs::file_type::directory);
  EXPECT_EQ(Perms("tools/check.sh"), 0755u);
  EXPECT_THAT(Tree(), ElementsAre("tools", "tools/check.sh"));
}

TEST_F(DeployDir, NewFileGetsMode0644AndOnlyJsonTrueMakesItExecutable) {
  const Json not_executable[] = {Json(), Json("true"), Json(1), Json(false)};
  for (std::size_t i = 0; i < std::size(not_executable); ++i) {
    Json item = Item("f" + std::to_string(i), "x");
    if (!not_executable[i].is_null()) item["executable"] = not_executable[i];
    ASSERT_TRUE(DeployOne(item).OK);
    EXPECT_EQ(Perms("f" + std::to_string(i)), 0644u) << not_executable[i].dump();
  }
}

// Each rel_path either fails with the given text, leaving the managed directory empty, or
// writes the file at written.
struct RelPathCase {
  Json rel_path;  // null: the member is left out
  const char* error;
  const char* written;
};

TEST_F(DeployDir, RelativePathsAreRefusedOrWrittenCleaned) {
  const RelPathCase cases[] = {
      {"/etc/x", "invalid rel_path", nullptr},
      {"\\x", "invalid rel_path", nullptr},
      {"a/../b", "invalid rel_path", nullptr},
      {"..", "invalid rel_path", nullptr},
      {"a\\..\\b", "invalid rel_path", nullptr},
      {"", "invalid rel_path", nullptr},
      {" \t\n", "invalid rel_path", nullptr},
      {"../outside/victim", "invalid rel_path", nullptr},
      {"a/..", "invalid rel_path", nullptr},
      {" /etc/x", "invalid rel_path", nullptr},  // trimmed before the checks
      {nullptr, "invalid rel_path", nullptr},
      {Json::array({"x"}), "invalid rel_path", nullptr},
      {Json::object({{"x", 1}}), "invalid rel_path", nullptr},
      {".", "path escapes agent-scp root", nullptr},
      {"./", "path escapes agent-scp root", nullptr},
      {"a/./b", nullptr, "a/b"},
      {"a//b", nullptr, "a/b"},
      {"a\\b", nullptr, "a/b"},
      {"a\\/\\b\\", nullptr, "a/b"},
      {"  a/b \n", nullptr, "a/b"},
      {"./c", nullptr, "c"},
      {"...", nullptr, "..."},
      {"..x/y..", nullptr, "..x/y.."},
      {12, nullptr, "12"},
      {true, nullptr, "true"},
  };
  for (const RelPathCase& c : cases) {
    SCOPED_TRACE("rel_path " + c.rel_path.dump());
    Json item = Item(c.rel_path, "hello");
    if (c.rel_path.is_null()) item.erase("rel_path");
    const DeployAck ack = DeployOne(item);
    if (c.error != nullptr) {
      EXPECT_FALSE(ack.OK);
      EXPECT_EQ(ack.Error, c.error);
      EXPECT_EQ(ack.SHA256, "");
      EXPECT_THAT(Tree(), IsEmpty());
    } else {
      EXPECT_TRUE(ack.OK) << ack.Error;
      EXPECT_EQ(ack.SHA256, kHelloSha256);
      EXPECT_EQ(Read(c.written), "hello");
      EXPECT_EQ(Type(c.written), fs::file_type::regular);
    }
    ClearRoot();
  }
}

TEST_F(DeployDir, ContentIsTrimmedStandardBase64WithLineBreaksSkipped) {
  // Go's decoder on standard padded base64: texts it accepts and texts it refuses.
  const Json vectors = testkit::LoadVectors("base64.json");
  int used = 0;
  for (const Json& v : vectors["cases"]) {
    const std::string input = v["input"];
    if (v["decoder"] != "std_padded" || input.empty() || input.front() == ' ' ||
        input.find_first_not_of("\r\n") == std::string::npos) {
      continue;  // the deployment trims the text first, which these cases are not about
    }
    ++used;
    SCOPED_TRACE(v["name"].get<std::string>());
    const DeployAck ack =
        DeployOne(Json{{"deployment_id", 1}, {"rel_path", "f"}, {"content_b64", input}});
    if (v["ok"]) {
      EXPECT_TRUE(ack.OK) << ack.Error;
      EXPECT_EQ(Read("f"), testkit::FromHex(v["output_hex"]));
    } else {
      EXPECT_FALSE(ack.OK);
      EXPECT_EQ(ack.Error, v["error"]);
      EXPECT_THAT(Tree(), IsEmpty());
    }
    ClearRoot();
  }
  EXPECT_GT(used, 5);

  const DeployAck padded_in_blanks =
      DeployOne(Json{{"rel_path", "g"}, {"content_b64", " \r\n\taGVs\r\nbG8=\n "}});
  EXPECT_TRUE(padded_in_blanks.OK) << padded_in_blanks.Error;
  EXPECT_EQ(padded_in_blanks.SHA256, kHelloSha256);
  EXPECT_EQ(Read("g"), "hello");
}

TEST_F(DeployDir, MissingOrBlankContentIsEmptyContent) {
  const Json contents[] = {nullptr, "", "  \r\n ", Json::array(), Json::object()};
  for (const Json& content : contents) {
    Json item = {{"deployment_id", 3}, {"rel_path", "f"}, {"content_b64", content}};
    const DeployAck absent_or_blank = DeployOne(item);
    EXPECT_FALSE(absent_or_blank.OK);
    EXPECT_EQ(absent_or_blank.Error, "empty content") << content.dump();
    item.erase("content_b64");
    EXPECT_EQ(DeployOne(item).Error, "empty content");
  }
  EXPECT_THAT(Tree(), IsEmpty());
}

TEST_F(DeployDir, EightMebibytesAreAcceptedAndOneByteMoreIsRefused) {
  const std::string largest(8 * 1024 * 1024, 'z');
  const DeployAck accepted = DeployOne(Item("big", largest));
  EXPECT_TRUE(accepted.OK) << accepted.Error;
  EXPECT_EQ(std::filesystem::file_size(root_ + "/big"), 8'388'608u);

  const DeployAck refused = DeployOne(Item("bigger", largest + "z"));
  EXPECT_FALSE(refused.OK);
  EXPECT_EQ(refused.Error, "content too large (8388609 > 8388608)");
  EXPECT_THAT(Tree(), ElementsAre("big"));
}

TEST_F(DeployDir, DeploymentIdIsTruncatedTowardZeroAndZeroWhenNotANumber) {
  struct IdCase {
    Json id;  // null: the member is left out
    std::int64_t want;
  };
  const IdCase cases[] = {
      {nullptr, 0},
      {7, 7},
      {12.9, 12},
      {-3.7, -3},
      {"5", 0},
      {true, 0},
      {1e30, std::numeric_limits<std::int64_t>::max()},
      {-1e30, std::numeric_limits<std::int64_t>::min()},
  };
  for (const IdCase& c : cases) {
    Json item = {{"rel_path", "f"}, {"content_b64", Base64("x")}};
    if (!c.id.is_null()) item["deployment_id"] = c.id;
    const DeployAck ack = DeployOne(item);
    EXPECT_TRUE(ack.OK) << ack.Error;
    EXPECT_EQ(ack.DeploymentID, c.want) << c.id.dump();
  }
  // The id is read before anything can fail.
  Json bad = {{"deployment_id", 9.99}, {"rel_path", ".."}};
  EXPECT_EQ(DeployOne(bad).DeploymentID, 9);
}

TEST_F(DeployDir, ElementsThatAreNotObjectsGetNoAckAndTheOthersKeepTheirOrder) {
  const std::vector<Json> items = {
      Item("one", "abc", 1),  Json("a string"),         Json(5), Json(nullptr), Json::array({1, 2}),
      Item("../two", "x", 2), Item("three", "hello", 3)};
  const std::vector<DeployAck> acks = Deploy(items);
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[0].DeploymentID, 1);
  EXPECT_TRUE(acks[0].OK);
  EXPECT_EQ(acks[0].SHA256, kAbcSha256);
  EXPECT_EQ(acks[1].DeploymentID, 2);
  EXPECT_FALSE(acks[1].OK);
  EXPECT_EQ(acks[1].Error, "invalid rel_path");
  EXPECT_EQ(acks[2].DeploymentID, 3);
  EXPECT_TRUE(acks[2].OK);
  EXPECT_EQ(acks[2].SHA256, kHelloSha256);
  EXPECT_THAT(Tree(), ElementsAre("one", "three"));
}

TEST_F(DeployDir, ReplacingAFileKeepsItsModeAndTheSameItemTwiceGivesTheSameHash) {
  WriteFile(root_ + "/conf", "old content", 0640);
  const DeployAck first = DeployOne(Item("conf", "hello", 5));
  EXPECT_TRUE(first.OK) << first.Error;
  EXPECT_EQ(Read("conf"), "hello");
  EXPECT_EQ(Perms("conf"), 0640u);

  const DeployAck second = DeployOne(Item("conf", "hello", 5));
  EXPECT_TRUE(second.OK) << second.Error;
  EXPECT_EQ(second.SHA256, first.SHA256);
  EXPECT_EQ(second.SHA256, kHelloSha256);

  Json executable = Item("conf", "abc", 6);
  executable["executable"] = true;
  EXPECT_TRUE(DeployOne(executable).OK);
  EXPECT_EQ(Read("conf"), "abc");
  EXPECT_EQ(Perms("conf"), 0755u);
  EXPECT_THAT(Tree(), ElementsAre("conf"));  // no temporary file stays
}

TEST_F(DeployDir, LinksThatLeadOutsideAreRefusedBeforeAnythingIsCreated) {
  Link(outside_, "out");          // a directory outside, absolute
  Link("../outside", "rel-out");  // the same, relative
  Link(outside_ + "/victim", "file-out");
  Link(outside_ + "/new", "dangling-out");
  MakeDir("deep");
  Link("../../outside/sub", "deep/up");
  Link("/", "top");

  struct Case {
    const char* rel_path;
    std::string error;
  };
  const Case cases[] = {
      {"out/x", "symlink parent outside agent-scp root"},
      {"out/sub/new/x", "symlink parent outside agent-scp root"},
      {"out/victim", "symlink parent outside agent-scp root"},
      {"rel-out/x", "symlink parent outside agent-scp root"},
      {"deep/up/x", "symlink parent outside agent-scp root"},
      {"top/tmp/x", "symlink parent outside agent-scp root"},
      {"file-out", "symlink target outside agent-scp root"},
      {"top", "symlink target outside agent-scp root"},
      {"dangling-out", "symlink resolve: lstat " + outside_ + "/new: no such file or directory"},
      {"dangling-out/x", "symlink resolve: lstat " + outside_ + "/new: no such file or directory"},
  };
  const std::vector<std::string> before = Tree();
  for (const Case& c : cases) {
    const DeployAck ack = DeployOne(Item(c.rel_path, "hello"));
    EXPECT_FALSE(ack.OK) << c.rel_path;
    EXPECT_EQ(ack.Error, c.error) << c.rel_path;
    EXPECT_EQ(ack.SHA256, "") << c.rel_path;
  }
  EXPECT_EQ(Tree(), before);
}

TEST_F(DeployDir, LinksThatStayInsideAreFollowed) {
  MakeDir("real");
  WriteFile(root_ + "/real/target", "old", 0600);
  Link(root_ + "/real", "dir-in");
  Link("real/target", "file-in");
  Link(root_, "self");  // the root itself is acceptable as a link's destination

  EXPECT_TRUE(DeployOne(Item("dir-in/new/x", "abc")).OK);
  EXPECT_EQ(Read("real/new/x"), "abc");

  // Writing through a link replaces the file it leads to and leaves the link as it was.
  const DeployAck through_link = DeployOne(Item("file-in", "hello"));
  EXPECT_TRUE(through_link.OK) << through_link.Error;
  EXPECT_EQ(Read("real/target"), "hello");
  EXPECT_EQ(Perms("real/target"), 0600u);
  EXPECT_EQ(Type("file-in"), fs::file_type::symlink);

  EXPECT_TRUE(DeployOne(Item("self/y", "abc")).OK);
  EXPECT_EQ(Read("y"), "abc");

  EXPECT_THAT(Tree(), ElementsAre("dir-in", "file-in", "real", "real/new", "real/new/x",
                                  "real/target", "self", "y"));
}

TEST_F(DeployDir, ARootReachedThroughALinkIsWrittenButLinksBelowItAreResolvedOutsideIt) {
  const std::string root_link = base_ + "/managed-link";
  LinkAt(root_, root_link);
  MakeDir("real");
  Link(root_ + "/real", "in");

  const std::vector<DeployAck> acks =
      DeployFiles(root_link, std::vector<Json>{Item("a/b", "abc", 1), Item("in/c", "abc", 2)});
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_TRUE(acks[0].OK) << acks[0].Error;
  EXPECT_EQ(Read("a/b"), "abc");
  // "in" resolves to a path below the real directory, not below the link's own path.
  EXPECT_EQ(acks[1].Error, "symlink parent outside agent-scp root");
  EXPECT_THAT(Tree(), ElementsAre("a", "a/b", "in", "real"));
}

TEST_F(DeployDir, FailuresOfTheFileSystemAreAcknowledgedWithGoTexts) {
  WriteFile(root_ + "/plain", "p", 0644);
  MakeDir("taken");
  WriteFile(root_ + "/taken/keep", "k", 0644);

  const DeployAck under_file = DeployOne(Item("plain/x", "abc", 1));
  EXPECT_EQ(under_file.Error, "mkdir " + root_ + "/plain: not a directory");
  EXPECT_FALSE(under_file.OK);

  const DeployAck onto_directory = DeployOne(Item("taken", "abc", 2));
  EXPECT_EQ(onto_directory.Error, "open " + root_ + "/taken: is a directory");
  EXPECT_FALSE(onto_directory.OK);

  EXPECT_THAT(Tree(), ElementsAre("plain", "taken", "taken/keep"));
  EXPECT_EQ(Read("plain"), "p");
}

TEST_F(DeployDir, WholeCallTouchesNothingForAnEmptyDirectoryOrNoItems) {
  EXPECT_THAT(DeployFiles("  \t", std::vector<Json>{Item("x", "abc")}), IsEmpty());
  const std::string fresh = base_ + "/fresh";
  EXPECT_THAT(DeployFiles(fresh, {}), IsEmpty());
  EXPECT_FALSE(std::filesystem::exists(fresh));

  // Only non-objects: the directory is made, no ack comes back.
  EXPECT_THAT(DeployFiles(" " + fresh + "/deeper ", std::vector<Json>{Json(1)}), IsEmpty());
  EXPECT_TRUE(std::filesystem::is_directory(fresh + "/deeper"));
  EXPECT_EQ(PermBits(fs::status(fresh).permissions()), 0755u);
}

TEST_F(DeployDir, ADirectoryThatCannotBeMadeGivesOneAckWithIdZero) {
  WriteFile(base_ + "/file", "f", 0644);
  const std::vector<DeployAck> acks = DeployFiles(
      base_ + "/file/managed", std::vector<Json>{Item("a", "abc", 7), Item("b", "abc", 8)});
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].DeploymentID, 0);
  EXPECT_FALSE(acks[0].OK);
  EXPECT_EQ(acks[0].Error, "mkdir " + base_ + "/file: not a directory");
  EXPECT_EQ(acks[0].SHA256, "");
}

TEST_F(DeployDir, ARelativeDirectoryIsTakenFromTheWorkingDirectory) {
  std::error_code error;
  const fs::path saved = fs::current_path(error);
  ASSERT_FALSE(error) << error.message();
  fs::current_path(base_, error);
  ASSERT_FALSE(error) << error.message();
  const std::vector<DeployAck> acks =
      DeployFiles("./managed/../managed", std::vector<Json>{Item("r", "abc")});
  fs::current_path(saved, error);
  EXPECT_FALSE(error) << error.message();
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_TRUE(acks[0].OK) << acks[0].Error;
  EXPECT_EQ(Read("r"), "abc");
}

// Deploys items in a forked child and returns the child's ack errors, one per line.
testkit::ChildResult DeployInChild(const std::string& root, const std::vector<Json>& items,
                                   const testkit::ChildOptions& options) {
  return testkit::RunInChild(options, [&] {
    std::string report;
    for (const DeployAck& ack : DeployFiles(root, items)) report += ack.Error + "\n";
    return report;
  });
}

TEST_F(DeployDir, AFileThatCannotBeCreatedLeavesTheOldOneIntact) {
  MakeDir("locked");
  WriteFile(root_ + "/locked/tool.sh", "the good old tool", 0755);
  std::error_code error;
  fs::permissions(root_ + "/locked", static_cast<fs::perms>(0555), error);
  ASSERT_FALSE(error) << error.message();

  const testkit::ChildResult child =
      DeployInChild(root_, {Item("locked/tool.sh", "replacement", 1), Item("by-nobody", "x", 2)},
                    {.unprivileged = true, .must_reach = root_});
  if (child.outcome == testkit::ChildResult::Outcome::kCannotDrop) {
    GTEST_SKIP() << "cannot run as an unprivileged user here";
  }
  // In a chroot whose top directory only root may search (as a fresh scratch root is), no
  // unprivileged process reaches the temporary directory, and the deployment's own mkdir of
  // the managed directory would fail first, just as Go's os.MkdirAll does there.
  if (child.outcome == testkit::ChildResult::Outcome::kUnreachable) {
    GTEST_SKIP() << root_ << " cannot be reached by an unprivileged user here";
  }
  ASSERT_EQ(child.outcome, testkit::ChildResult::Outcome::kRan) << child.death;
  // The second item shows that the child ran without write access to the managed directory.
  EXPECT_EQ(child.report, "open " + root_ + "/locked/tool.sh: permission denied\n" + "open " +
                              root_ + "/by-nobody: permission denied\n");
  EXPECT_EQ(Read("locked/tool.sh"), "the good old tool");
  EXPECT_EQ(Perms("locked/tool.sh"), 0755u);
  EXPECT_THAT(Tree(), ElementsAre("locked", "locked/tool.sh"));
}

TEST_F(DeployDir, AWriteCutShortLeavesTheOldFileWholeAndNoTemporaryFile) {
  const std::string old_content(1000, 'o');
  WriteFile(root_ + "/tool.sh", old_content, 0750);
  const testkit::ChildResult child =
      DeployInChild(root_, {Item("tool.sh", std::string(100'000, 'n'), 1), Item("small", "abc", 2)},
                    {.max_file_size = 4096});
  ASSERT_EQ(child.outcome, testkit::ChildResult::Outcome::kRan) << child.death;
  EXPECT_EQ(child.report, "write " + root_ + "/tool.sh: file too large\n\n");
  EXPECT_EQ(Read("tool.sh"), old_content);
  EXPECT_EQ(Perms("tool.sh"), 0750u);
  EXPECT_EQ(Read("small"), "abc");
  EXPECT_THAT(Tree(), ElementsAre("small", "tool.sh"));
}

// A second thread swaps the directory "swap" for a link to the outside directory and back,
// again and again, while items are deployed into it over and over, so links appear between
// the checks and the writes at every possible moment. Nothing may ever land outside; the
// fixture's last check compares everything below "outside" with how it began.
TEST_F(DeployDir, ADirectorySwappedForAnOutsideLinkWhileDeployingLetsNothingOut) {
  MakeDir("swap");
  Link(outside_, "swap-other");
  const std::optional<testkit::EntryStat> outside_dir_before = testkit::StatEntry(outside_);
  ASSERT_TRUE(outside_dir_before.has_value());

  std::atomic<bool> stop{false};
  std::atomic<long> swaps{0};
  const std::string swap = root_ + "/swap";
  const std::string other = root_ + "/swap-other";
  std::thread swapper([&] {
    while (!stop.load(std::memory_order_relaxed)) {
      if (testkit::ExchangeEntries(swap, other)) {
        swaps.fetch_add(1, std::memory_order_relaxed);
      }
      // A pause lets the deploying thread run between swaps even on a busy machine.
      std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
  });

  // "victim" also exists outside: a write that escaped would replace it.
  const std::vector<Json> items = {Item("swap/x", "abc", 1), Item("swap/victim", "abc", 2),
                                   Item("swap/sub/deeper/y", "abc", 3)};
  constexpr int kMinRounds = 300;
  constexpr int kMinEachOutcome = 20;
  int written = 0;
  int refused_by_check = 0;
  // A swap between the checks and the writes: the write refused, with these texts.
  int other_failures = 0;
  std::set<std::string> other_texts;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int round = 0;
       round < kMinRounds || written < kMinEachOutcome || refused_by_check < kMinEachOutcome;
       ++round) {
    if (std::chrono::steady_clock::now() > deadline) break;
    for (const DeployAck& ack : Deploy(items)) {
      if (ack.OK) {
        ++written;
      } else if (ack.Error == "symlink parent outside agent-scp root") {
        ++refused_by_check;
      } else {
        ++other_failures;
        other_texts.insert(ack.Error);
      }
    }
  }
  stop = true;
  swapper.join();

  // Both outcomes were seen, so the swaps really raced the deployments.
  EXPECT_GT(swaps.load(), 0);
  EXPECT_GT(written, 0);
  EXPECT_GT(refused_by_check, 0);
  const std::optional<testkit::EntryStat> outside_dir_after = testkit::StatEntry(outside_);
  ASSERT_TRUE(outside_dir_after.has_value());
  // Not even a temporary file was made and removed there.
  EXPECT_EQ(outside_dir_after->mtime_ns, outside_dir_before->mtime_ns);
  std::cerr << "swaps " << swaps.load() << ", written " << written << ", refused by the check "
            << refused_by_check << ", refused at the write " << other_failures << "\n";
  for (const std::string& text : other_texts) std::cerr << "  " << text << "\n";
}

TEST(ValidRelPath, RefusesEmptyRootedAndClimbingPathsOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  const Case cases[] = {
      {"", false},        {" ", false},      {"/", false},    {"\\", false},   {"/etc/x", false},
      {"\\x", false},     {"..", false},     {"a/..", false}, {"../a", false}, {"a\\..\\b", false},
      {"a/..\\b", false}, {" ../a ", false}, {"a", true},     {"a/b", true},   {".", true},
      {"a/./b", true},    {"a//b", true},    {"...", true},   {"a/..b", true}, {"C:\\x", true},
      {"a:b", true},      {" a/b ", true},   {"a/b/", true},  {"..a", true},
  };
  for (const Case& c : cases) EXPECT_EQ(validRelPath(c.text), c.valid) << '"' << c.text << '"';

  // The system stops reading a name at a NUL byte: nothing after one may hide a climb or
  // change which file is written.
  using namespace std::string_view_literals;
  for (const std::string_view text : {"..\0x"sv, "a.sh\0x"sv, "a/\0/../.."sv, "\0"sv}) {
    EXPECT_FALSE(validRelPath(text)) << text.size() << " bytes";
  }
}

TEST(PathInsideRoot, ComparesCleanedPathsByteForByteBelowTheRoot) {
  struct Case {
    const char* root;
    const char* path;
    bool inside;
  };
  const Case cases[] = {
      {"/srv/m", "/srv/m/a", true},
      {"/srv/m/", "/srv/m//a/./b", true},
      {"/srv/m", "/srv/m", false},
      {"/srv/m", "/srv/m/", false},
      {"/srv/m", "/srv/m/a/..", false},
      {"/srv/m", "/srv/mx/a", false},
      {"/srv/m", "/srv/m/../x", false},
      {"/srv/m", "/srv", false},
      {"/srv/m", "/SRV/M/a", false},
      {"/srv/m", "/srv/m\\a", false},  // "\" is no separator in a platform path here
      {"/", "/x", false},              // a root at the top of the file system holds nothing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pathInsideRoot(c.root, c.path), c.inside) << c.root << " " << c.path;
  }
}

TEST_F(DeployDir, RejectSymlinkEscapeLooksOnlyBetweenTheTargetAndTheRoot) {
  MakeDir("a");
  Link(outside_, "a/out");
  EXPECT_TRUE(rejectSymlinkEscape(root_, root_ + "/a/not-yet/x").ok());
  auto parent = rejectSymlinkEscape(root_, root_ + "/a/out/x");
  ASSERT_FALSE(parent.ok());
  EXPECT_EQ(parent.error().message, "symlink parent outside agent-scp root");
  auto target = rejectSymlinkEscape(root_, root_ + "/a/out");
  ASSERT_FALSE(target.ok());
  EXPECT_EQ(target.error().message, "symlink target outside agent-scp root");
  // Above the root nothing is looked at: the walk ends at the root.
  const std::string root_link = base_ + "/managed-link";
  LinkAt(root_, root_link);
  EXPECT_TRUE(rejectSymlinkEscape(root_link, root_link + "/a/x").ok());
}

}  // namespace
}  // namespace orvo::agentscp
