#include "agentscp/deploy.h"

#include <algorithm>
#include <utility>

#include "base/saturate.h"
#include "base/unicode.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "encoding/values.h"
#include "platform/crypto.h"
#include "platform/deploy_fs.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace orvo::agentscp {
namespace {

constexpr unsigned kDirectoryMode = 0755;
constexpr unsigned kNewFileMode = 0644;
constexpr unsigned kExecutableMode = 0755;

DeployAck Failed(std::int64_t id, std::string error) {
  DeployAck ack;
  ack.DeploymentID = id;
  ack.Error = std::move(error);
  return ack;
}

// A member read as text: a string as it is, a number in its shortest form (12 as "12"), a
// boolean as "true" or "false". Missing members, null, arrays and objects give "", which the
// later checks refuse.
std::string memberText(const nlohmann::json& item, std::string_view key) {
  const auto member = item.find(key);
  if (member == item.end()) return {};
  if (member->is_string()) return member->get_ref<const std::string&>();
  if (member->is_number()) return encoding::NumberText(member->get<double>());
  if (member->is_boolean()) return member->get<bool>() ? "true" : "false";
  return {};
}

std::int64_t deploymentID(const nlohmann::json& item) {
  const auto member = item.find("deployment_id");
  if (member == item.end() || !member->is_number()) return 0;
  return SaturatingInt64(member->get<double>());
}

bool isExecutable(const nlohmann::json& item) {
  const auto member = item.find("executable");
  return member != item.end() && member->is_boolean() && member->get<bool>();
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}

// The relative path with either separator written as the platform's, cleaned lexically.
std::string platformRelPath(std::string_view rel_path) {
  std::string path(rel_path);
  std::replace_if(path.begin(), path.end(), isSeparator, platform::kPathSeparator);
  return platform::CleanPath(path);
}

// Inside root, or root itself.
bool insideOrRoot(const std::string& root, const std::string& path) {
  return pathInsideRoot(root, path) || platform::CleanPath(path) == platform::CleanPath(root);
}

}  // namespace

bool validRelPath(std::string_view text) {
  const std::string_view path = unicode::TrimSpace(text);
  if (path.empty() || isSeparator(path.front())) return false;
  // The system reads a name only up to a NUL byte, so "..\0x" would name the parent.
  if (path.find('\0') != std::string_view::npos) return false;
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto end = std::find_if(path.begin() + at, path.end(), isSeparator) - path.begin();
    if (path.substr(at, end - at) == "..") return false;
    at = static_cast<std::size_t>(end) + 1;
  }
  return true;
}

bool pathInsideRoot(std::string_view root, std::string_view path) {
  const std::string clean_root = platform::CleanPath(root);
  const std::string clean_path = platform::CleanPath(path);
  if (clean_root == clean_path) return false;
  return clean_path.size() > clean_root.size() &&
         clean_path.compare(0, clean_root.size(), clean_root) == 0 &&
         clean_path[clean_root.size()] == platform::kPathSeparator;
}

Result<void> rejectSymlinkEscape(const std::string& root, const std::string& target) {
  const std::string clean_root = platform::CleanPath(root);
  std::string current = target;
  for (;;) {
    if (platform::IsSymlink(current)) {
      auto resolved = platform::EvalSymlinks(current);
      if (!resolved.ok()) return resolved.error().Wrap("symlink resolve");
      auto absolute = platform::AbsPath(*resolved);
      if (!absolute.ok()) return absolute.error();
      if (!insideOrRoot(clean_root, *absolute)) {
        return Error{current == target ? "symlink target outside agent-scp root"
                                       : "symlink parent outside agent-scp root"};
      }
    }
    std::string parent = platform::DirOf(current);
    if (parent == current || parent == clean_root || !insideOrRoot(clean_root, parent)) {
      return Ok();
    }
    current = std::move(parent);
  }
}

DeployAck deployOne(const std::string& root, const nlohmann::json& item) {
  const std::int64_t id = deploymentID(item);

  const std::string rel_text = memberText(item, "rel_path");
  const std::string_view rel_path = unicode::TrimSpace(rel_text);
  if (!validRelPath(rel_path)) return Failed(id, "invalid rel_path");
  const std::string clean_rel = platformRelPath(rel_path);

  const std::string content_text = memberText(item, "content_b64");
  const std::string_view content_b64 = unicode::TrimSpace(content_text);
  if (content_b64.empty()) return Failed(id, "empty content");
  auto content = encoding::Base64Decode(content_b64, encoding::Base64Alphabet::kStandard,
                                        encoding::Base64Padding::kPadded);
  if (!content.ok()) return Failed(id, content.error().message);
  if (content->size() > kMaxDeployBytes) {
    return Failed(id, "content too large (" + std::to_string(content->size()) + " > " +
                          std::to_string(kMaxDeployBytes) + ")");
  }

  auto target = platform::AbsPath(platform::JoinPath(root, clean_rel));
  if (!target.ok()) return Failed(id, target.error().message);
  if (!pathInsideRoot(root, *target)) return Failed(id, "path escapes agent-scp root");
  if (auto escape = rejectSymlinkEscape(root, *target); !escape.ok()) {
    return Failed(id, escape.error().message);
  }

  // Hashed before anything on disk changes, so that no failure can follow the write.
  auto digest = platform::Sha256(*content);
  if (!digest.ok()) return Failed(id, digest.error().message);

  // The checks above give the refusals their texts; the writes go through a descriptor of the
  // root, so a link swapped in after the checks still cannot lead a write outside.
  auto contained = platform::ContainedDir::Open(root);
  if (!contained.ok()) return Failed(id, contained.error().message);
  if (auto made = contained->MakeDirs(platform::DirOf(clean_rel), kDirectoryMode); !made.ok()) {
    return Failed(id, made.error().message);
  }
  platform::ReplaceModes modes;
  modes.new_file = kNewFileMode;
  if (isExecutable(item)) modes.forced = kExecutableMode;
  if (auto written = contained->ReplaceFile(clean_rel, *content, modes); !written.ok()) {
    return Failed(id, written.error().message);
  }

  DeployAck ack;
  ack.DeploymentID = id;
  ack.OK = true;
  ack.SHA256 = encoding::LowerHex(*digest);
  return ack;
}

std::vector<DeployAck> DeployFiles(std::string_view dir_text,
                                   std::span<const nlohmann::json> items) {
  std::vector<DeployAck> acks;
  const std::string_view dir = unicode::TrimSpace(dir_text);
  if (dir.empty() || items.empty()) return acks;
  auto root = platform::AbsPath(dir);
  if (!root.ok()) {
    acks.push_back(Failed(0, root.error().message));
    return acks;
  }
  if (auto made = platform::MakeDirs(*root, kDirectoryMode); !made.ok()) {
    acks.push_back(Failed(0, made.error().message));
    return acks;
  }
  for (const nlohmann::json& item : items) {
    if (item.is_object()) acks.push_back(deployOne(*root, item));
  }
  return acks;
}

}  // namespace orvo::agentscp
