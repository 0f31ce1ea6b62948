#include "agentscp/scan.h"

#include <algorithm>
#include <array>

#include "base/unicode.h"
#include "encoding/hex.h"
#include "platform/crypto.h"
#include "platform/dir_walk.h"

namespace orvo::agentscp {
namespace {

constexpr std::array<std::string_view, 8> kScriptExtensions = {".sh",  ".bash", ".py",  ".pl",
                                                               ".ps1", ".cmd",  ".bat", ".exe"};

constexpr std::uint32_t kAnyExecuteBit = 0111;

// Any execute bit, or a script extension: the text from the last "." of the final path
// element ("/" and "\" both end elements) in lower case. ".bashrc" is all extension and not
// a script; "x." has the extension "." and is not one either.
bool isScriptCandidate(std::string_view path, const platform::FileFacts& info) {
  if ((info.permissions & kAnyExecuteBit) != 0) return true;
  const std::size_t separator = path.find_last_of("/\\");
  const std::string_view last =
      separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string extension = unicode::ToLower(last.substr(dot));
  return std::find(kScriptExtensions.begin(), kScriptExtensions.end(), extension) !=
         kScriptExtensions.end();
}

Result<std::string> fileSHA256(const std::string& path) {
  auto digest = platform::Sha256File(path);
  if (!digest.ok()) return digest.error();
  return encoding::LowerHex(*digest);
}

// Regular files, and links, whose target the hashing checks once it is open. FIFOs, sockets
// and devices are never opened: a FIFO would block the agent and a device may never end.
bool MayBeHashed(const platform::FileFacts& info) {
  return info.kind == platform::FileKind::kRegular || info.kind == platform::FileKind::kSymlink;
}

}  // namespace

ScanResult ScanDirectory(std::string_view dir_text) {
  ScanResult result;
  const std::string dir(unicode::TrimSpace(dir_text));
  if (dir.empty()) return result;
  auto root = platform::StatFacts(dir);
  if (!root.ok()) {
    result.error = root.error();
    return result;
  }
  if (root->kind != platform::FileKind::kDirectory) return result;

  auto walked = platform::WalkTree(dir, [&result](const platform::WalkEntry& entry) {
    if (!isScriptCandidate(entry.path, entry.facts) || !MayBeHashed(entry.facts)) return;
    auto sha256 = fileSHA256(std::string(entry.path));
    if (!sha256.ok()) return;  // unreadable files are left out without an error
    std::string rel_path(entry.rel_path);
    std::replace(rel_path.begin(), rel_path.end(), '\\', '/');
    result.items.push_back(InventoryItem{.ModTime = entry.facts.mod_time,
                                         .Name = std::string(entry.name),
                                         .RelPath = std::move(rel_path),
                                         .SHA256 = std::move(*sha256),
                                         .Size = entry.facts.size});
  });
  if (!walked.ok()) result.error = walked.error();
  return result;
}

}  // namespace orvo::agentscp
