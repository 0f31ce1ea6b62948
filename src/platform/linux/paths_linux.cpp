#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/os_error.h"
#include "platform/paths.h"

namespace orvo::platform {

const char* const kDefaultConfigPath = "/etc/orvo-agent/config.yaml";

namespace {
constexpr const char* kShellArguments[] = {"/bin/sh", "-c"};
constexpr const char* kScriptHostArguments[] = {
    "pwsh", "-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-File"};
}  // namespace

const std::span<const char* const> kShellArgv = kShellArguments;
const std::span<const char* const> kScriptHostArgv = kScriptHostArguments;

const char kPathSeparator = '/';

std::vector<std::string_view> PathComponents(std::string_view path) {
  std::vector<std::string_view> components;
  std::size_t at = 0;
  while (at < path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view part = path.substr(at, end - at);
    at = end + 1;
    if (!part.empty() && part != ".") components.push_back(part);
  }
  return components;
}

std::string CleanPath(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  // Resolved in place: the kept components never outrun the ones read.
  std::vector<std::string_view> parts = PathComponents(path);
  std::size_t kept = 0;
  for (const std::string_view part : parts) {
    if (part == "..") {
      if (kept > 0 && parts[kept - 1] != "..") {
        --kept;
      } else if (!rooted) {
        parts[kept++] = part;  // a relative path may climb above its start; "/.." is "/"
      }
      continue;
    }
    parts[kept++] = part;
  }
  std::string clean = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept; ++i) {
    if (i > 0) clean.push_back('/');
    clean.append(parts[i]);
  }
  return clean.empty() ? "." : clean;
}

std::string JoinPath(std::string_view first, std::string_view second) {
  if (first.empty() && second.empty()) return "";
  if (first.empty()) return CleanPath(second);
  if (second.empty()) return CleanPath(first);
  std::string joined(first);
  joined.push_back('/');
  joined.append(second);
  return CleanPath(joined);
}

std::string DirOf(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  return CleanPath(path.substr(0, slash + 1));
}

bool IsAbsPath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

Result<std::string> AbsPath(std::string_view path) {
  if (IsAbsPath(path)) return CleanPath(path);
  std::string cwd(256, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return Error{"getwd: " + ErrnoText(errno)};
    cwd.resize(cwd.size() * 2);
  }
  cwd.resize(cwd.find('\0'));
  return JoinPath(cwd, path);
}

}  // namespace orvo::platform
