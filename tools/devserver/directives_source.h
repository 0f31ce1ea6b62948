// The agent directives the server answers with: `{}`, or a JSON or YAML file re-read when it
// changes.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvo::devserver {

enum class DirectivesFormat { kJson, kYaml };

// By the file name: ".yaml" and ".yml" are YAML, anything else is JSON.
DirectivesFormat FormatOf(std::string_view path);

// One version of the directives: the object and its JSON text as it is sent.
struct Directives {
  nlohmann::json object = nlohmann::json::object();
  std::string json = "{}";
};

// Reads directives from text: the top level must be an object (an empty or null document
// gives {}). JSON is read as the agent reads answers, so numbers become doubles.
Result<Directives> ParseDirectives(std::string_view text, DirectivesFormat format);

// The current directives. With a file, each Current() looks at the file's modification time
// and size and reads it again when either changed; a file that cannot be read or parsed
// leaves the last good directives in place. Safe to call from several threads.
class DirectivesSource {
 public:
  // No file: the directives are always {}.
  DirectivesSource() = default;
  explicit DirectivesSource(std::string path);

  // Reads the file now; its error when it cannot be read or parsed.
  Result<void> Load();

  struct Snapshot {
    std::shared_ptr<const Directives> directives;
    // Set when this call found the file changed: "directives reloaded from PATH", or the
    // error that kept the previous directives. Said once per change of the file.
    std::optional<std::string> notice;
  };
  Snapshot Current();

  const std::string& path() const { return path_; }

 private:
  struct Stamp {
    std::filesystem::file_time_type mtime{};
    std::uintmax_t size = 0;
    bool exists = false;
    bool operator==(const Stamp&) const = default;
  };
  Stamp StampNow() const;
  Result<std::shared_ptr<const Directives>> ReadFile() const;

  std::string path_;
  std::mutex mutex_;
  std::shared_ptr<const Directives> current_ = std::make_shared<const Directives>();
  std::optional<Stamp> seen_;
};

}  // namespace orvo::devserver
