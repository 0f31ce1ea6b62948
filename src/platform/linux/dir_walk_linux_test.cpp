#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/dir_walk.h"
#include "testing/forked_child.h"
#include "testing/temp_dir.h"

namespace orvo::platform {
namespace {

// Deeper than the descriptor limit the walk runs under, by far.
constexpr int kDepth = 300;
constexpr std::uint64_t kOpenFilesLimit = 64;
// A level the walk has long left open ancestors of when it reaches the bottom.
constexpr int kMiddle = 100;

// "d/d/.../d/" with depth components: the relative path of the directory at that depth.
std::string Chain(int depth) {
  std::string path;
  for (int i = 0; i < depth; ++i) path += "d/";
  return path;
}

// Creates an empty file name in the directory open on dir_fd; false when that fails.
bool Touch(int dir_fd, const std::string& name) {
  const int fd = openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A scratch directory holding "root", a chain of kDepth directories "d" one inside the other.
// The directory at depth k holds the files "a<k>" and "z<k>" around its "d", so that the walk
// visits a file before going down and another after coming back up at every level.
class DeepTree {
 public:
  DeepTree() {
    EXPECT_EQ(mkdir(root_.c_str(), 0755), 0);
    // Paths grow long, so each level is made relative to a descriptor of its parent.
    int fd = open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; fd >= 0; ++depth) {
      EXPECT_TRUE(Touch(fd, "a" + std::to_string(depth)) && Touch(fd, "z" + std::to_string(depth)))
          << depth;
      const int below = depth == kDepth || mkdirat(fd, "d", 0755) != 0
                            ? -1
                            : openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = below;
      EXPECT_TRUE(fd >= 0 || depth == kDepth) << depth;
    }
  }
  DeepTree(const DeepTree&) = delete;
  DeepTree& operator=(const DeepTree&) = delete;

  const std::string& base() const { return scratch_.path(); }
  const std::string& root() const { return root_; }
  std::string At(int depth) const { return root_ + "/" + Chain(depth); }

 private:
  testkit::TempDir scratch_{"orvo-walk"};
  const std::string root_ = scratch_.path() + "/root";
};

// What a walk in a child gave: every file as its name when its paths are the ones its level
// gives it, else as "path?" and its path, and at_bottom's failure to change the tree as
// "unchanged"; the walk's error, empty when it gave none.
struct ChildWalk {
  std::vector<std::string> visited;
  std::string error;
};

// Walks tree in a child whose descriptor limit is far below the tree's depth, running
// at_bottom when the walk visits the deepest level's first file.
ChildWalk WalkInChild(const DeepTree& tree, const std::function<bool()>& at_bottom) {
  const std::string& root = tree.root();
  const testkit::ChildResult child =
      testkit::RunInChild({.max_open_files = kOpenFilesLimit, .seconds = 60}, [&root, &at_bottom] {
        std::string report;
        const std::string bottom = "a" + std::to_string(kDepth);
        auto walked = WalkTree(root, [&](const WalkEntry& entry) {
          const std::string name(entry.name);
          const std::string rel = Chain(std::stoi(name.substr(1))) + name;
          if (entry.rel_path == rel && entry.path == root + "/" + rel) {
            report += name + "\n";
          } else {
            report += "path? " + std::string(entry.path) + "\n";
          }
          if (name == bottom && !at_bottom()) report += "unchanged\n";
        });
        if (!walked.ok()) report += "error\t" + walked.error().message + "\n";
        return report;
      });
  EXPECT_EQ(child.outcome, testkit::ChildResult::Outcome::kRan) << child.death;
  ChildWalk walk;
  std::size_t at = 0;
  while (at < child.report.size()) {
    const std::size_t end = child.report.find('\n', at);
    const std::string line = child.report.substr(at, end - at);
    at = end + 1;
    if (line.starts_with("error\t")) {
      walk.error = line.substr(6);
    } else {
      walk.visited.push_back(line);
    }
  }
  return walk;
}

// The names a whole walk visits, in order: each level's "a" on the way down, its "z" on the
// way back up; skip_z names a level whose "z" is left out.
std::vector<std::string> WalkOrder(int skip_z = -1) {
  std::vector<std::string> names;
  for (int depth = 0; depth <= kDepth; ++depth) names.push_back("a" + std::to_string(depth));
  for (int depth = kDepth; depth >= 0; --depth) {
    if (depth != skip_z) names.push_back("z" + std::to_string(depth));
  }
  return names;
}

bool MoveBelowMiddleAway(const DeepTree& tree) {
  return rename(tree.At(kMiddle + 1).c_str(), (tree.base() + "/away").c_str()) == 0;
}

struct DeepCase {
  const char* label;
  std::function<bool(const DeepTree&)> at_bottom;  // what happens to the tree meanwhile
  std::vector<std::string> visited;
};

TEST(WalkTree, TreeDeeperThanTheDescriptorLimitIsWalkedWhole) {
  const DeepCase cases[] = {
      {"untouched", [](const DeepTree&) { return true; }, WalkOrder()},
      // Coming back up from the moved directory leads elsewhere; the middle one is where it
      // was walked, and the rest of it is visited.
      {"the directory below the middle moved out of the tree", MoveBelowMiddleAway, WalkOrder()},
      // The middle directory is no longer where it was walked: what it had left to visit is
      // gone with it, and its stand-in, although it holds a file of the same name, is not it.
      {"the middle directory replaced by another",
       [](const DeepTree& tree) {
         if (!MoveBelowMiddleAway(tree) ||
             rename(tree.At(kMiddle).c_str(), (tree.base() + "/old").c_str()) != 0 ||
             mkdir(tree.At(kMiddle).c_str(), 0755) != 0) {
           return false;
         }
         const int fd = open(tree.At(kMiddle).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         const bool touched = fd >= 0 && Touch(fd, "z" + std::to_string(kMiddle));
         if (fd >= 0) close(fd);
         return touched;
       },
       WalkOrder(kMiddle)},
  };
  for (const DeepCase& c : cases) {
    SCOPED_TRACE(c.label);
    const DeepTree tree;
    const ChildWalk walk = WalkInChild(tree, [&] { return c.at_bottom(tree); });
    EXPECT_EQ(walk.error, "");
    EXPECT_EQ(walk.visited, c.visited);
  }
}

}  // namespace
}  // namespace orvo::platform
