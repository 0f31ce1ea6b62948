// Writing the files that the server delivers below the managed directory, one ack per file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "messages/messages.h"

namespace orvo::agentscp {

// Decoded content above this many bytes is refused; exactly this many is accepted.
inline constexpr std::size_t kMaxDeployBytes = 8 * 1024 * 1024;

// The outcome of one delivered file, the very record acknowledged to the server.
using DeployAck = messages::DeployAckItem;

// Writes each object of items (the elements of an "scp_deploy" array) below the managed
// directory dir and returns one ack per object, in order; elements that are not objects get
// none. dir is trimmed: when it is empty, or items is empty, nothing is touched and no ack
// comes back. dir is made absolute (against the working directory) and created with mode 0755
// and any missing parents; when that fails the result is that one failure, with id 0.
//
// An item carries "deployment_id" (number), "rel_path" and "content_b64" (text; "/" and "\"
// both separate components) and "executable" (true for mode 0755). The content is standard
// padded base64 (line breaks skipped) of at most kMaxDeployBytes bytes. A new file gets mode
// 0644 (less the umask), a replaced one keeps its mode. Nothing is ever written outside dir:
// paths that climb out and links below dir that resolve outside it are refused before
// anything on disk changes, and the writes go through a descriptor of dir
// (platform::ContainedDir), so a link swapped in after those checks cannot lead a write out
// either. Files are replaced whole, so a failed write leaves the old file as it was. Directories
// made for an item stay when a later step of it fails. Called from one thread; nothing is logged.
std::vector<DeployAck> DeployFiles(std::string_view dir, std::span<const nlohmann::json> items);

// The steps of DeployFiles, open to tests.

// Deploys one item object below root, which must be absolute and clean.
DeployAck deployOne(const std::string& root, const nlohmann::json& item);

// Whether text (trimmed) is a usable relative path: not empty, not starting with "/" or "\",
// and no component (between "/" and "\") that is "..".
bool validRelPath(std::string_view text);

// Whether path lies strictly below root, both cleaned lexically and compared byte for byte;
// root itself is not inside root.
bool pathInsideRoot(std::string_view root, std::string_view path);

// Refuses target when it, or a directory between it and root, is a symbolic link whose fully
// resolved path lies outside root: "symlink target outside agent-scp root" (target itself),
// "symlink parent outside agent-scp root", or "symlink resolve: REASON" for a link that does
// not resolve. Paths that do not exist yet pass; root itself is never examined.
Result<void> rejectSymlinkEscape(const std::string& root, const std::string& target);

}  // namespace orvo::agentscp
