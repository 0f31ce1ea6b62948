// The containment checks of deployments, validRelPath and pathInsideRoot, against a model that
// resolves paths component by component as the system does (which reads a path only up to its
// first NUL byte): a relative path that validRelPath accepts, joined to the managed directory
// the way a deployment joins it, never lands outside that directory; pathInsideRoot never
// calls an outside path inside, and finds every inside path but those below "/".
//
// Input: the managed directory, the separator byte (0x1e), then the relative path text.
#include <algorithm>
#include <string>
#include <vector>

#include "agentscp/deploy.h"
#include "base/unicode.h"
#include "fuzz_support.h"
#include "platform/paths.h"

namespace {

using orvo::agentscp::pathInsideRoot;
using orvo::agentscp::validRelPath;
using orvo::platform::CleanPath;
using orvo::platform::JoinPath;
using orvo::platform::PathComponents;

// The components an absolute path names once ".." is resolved as the system resolves it: each
// undoes the component before it, and at the root it does nothing. The resolution is the
// model's own, not CleanPath's, so that a fault of CleanPath cannot hide behind it.
std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> components;
  for (const std::string_view part : PathComponents(path)) {
    if (part != "..") {
      components.emplace_back(part);
    } else if (!components.empty()) {
      components.pop_back();
    }
  }
  return components;
}

// The components the system resolves an absolute path to: it reads the path only up to its
// first NUL byte.
std::vector<std::string> SystemComponents(std::string_view path) {
  return Components(path.substr(0, path.find('\0')));
}

// Whether `inner` is `outer` followed by at least `extra` more components.
bool Extends(const std::vector<std::string>& inner, const std::vector<std::string>& outer,
             std::size_t extra) {
  return inner.size() >= outer.size() + extra &&
         std::equal(outer.begin(), outer.end(), inner.begin());
}

// The rule: not empty once trimmed, not rooted, no ".." component, and no NUL byte, since the
// system would read such a path only up to the NUL (Go's file calls refuse it as "invalid
// argument").
bool ModelValidRelPath(std::string_view text) {
  const std::string_view path = orvo::unicode::TrimSpace(text);
  if (path.empty() || path.front() == '/' || path.front() == '\\') return false;
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find_first_of("/\\", at);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(at, end - at) == "..") return false;
    at = end + 1;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = orvo::fuzz::SplitParts(orvo::fuzz::AsText(data, size), 2);
  // The managed directory is always absolute: the deployment makes it so first.
  std::string root(parts[0]);
  if (root.empty() || root.front() != '/') root.insert(root.begin(), '/');
  const std::string_view rel = orvo::fuzz::PartOrEmpty(parts, 1);

  const std::string clean_root = CleanPath(root);
  FUZZ_CHECK(CleanPath(clean_root) == clean_root, root);

  const bool valid = validRelPath(rel);

  // The deployment's own steps: trim, both separators as "/", clean, join to the root.
  std::string platform_rel(orvo::unicode::TrimSpace(rel));
  std::replace(platform_rel.begin(), platform_rel.end(), '\\', '/');
  const std::string target = JoinPath(root, CleanPath(platform_rel));
  const bool inside = pathInsideRoot(root, target);

  // A configured root never holds a NUL byte.
  if (root.find('\0') != std::string::npos) return 0;
  const auto root_components = Components(clean_root);
  // The file a deployment would write is where the system, not the text, puts it.
  if (valid) {
    FUZZ_CHECK(Extends(SystemComponents(target), root_components, 0),
               "accepted relative path leaves the root: " + std::string(rel));
  }
  FUZZ_CHECK(valid == ModelValidRelPath(rel), std::string(rel));
  // pathInsideRoot compares texts, as its contract says.
  if (inside) {
    FUZZ_CHECK(Extends(Components(target), root_components, 1),
               "outside path called inside: " + target);
  }

  // Any second text taken as a path: inside only when it is, by the model.
  const std::string_view other = rel;
  const bool other_inside = pathInsideRoot(root, other);
  const auto other_components = Components(CleanPath(other));
  if (other_inside) {
    FUZZ_CHECK(Extends(other_components, root_components, 1),
               "outside path called inside: " + std::string(other));
  }
  // Every absolute path that the model puts below the root is found inside, except below "/",
  // where the root and its separator overlap and nothing is ever inside (deployments there
  // fail closed).
  if (!other.empty() && other.front() == '/' && clean_root != "/" &&
      Extends(other_components, root_components, 1)) {
    FUZZ_CHECK(other_inside, "inside path not found inside: " + std::string(other));
  }
  FUZZ_CHECK(!(other_inside && pathInsideRoot(other, root)), "inside each other");
  return 0;
}
