#include "devserver/directives_source.h"

#include "devserver/json_value.h"
#include "encoding/answer.h"
#include "platform/files.h"

namespace orvo::devserver {

namespace fs = std::filesystem;

DirectivesFormat FormatOf(std::string_view path) {
  const auto ends_with = [&](std::string_view suffix) {
    return path.size() >= suffix.size() && path.substr(path.size() - suffix.size()) == suffix;
  };
  return ends_with(".yaml") || ends_with(".yml") ? DirectivesFormat::kYaml
                                                 : DirectivesFormat::kJson;
}

Result<Directives> ParseDirectives(std::string_view text, DirectivesFormat format) {
  Directives parsed;
  if (format == DirectivesFormat::kYaml) {
    auto value = YamlToJson(text);
    if (!value.ok()) return value.error();
    if (value->is_null()) return parsed;
    if (!value->is_object()) return Error{"directives must be a mapping at the top level"};
    parsed.object = std::move(*value);
  } else {
    // The answer reader takes what the agent would take, and refuses a top level that is
    // not an object.
    auto value = encoding::ReadAnswer(text);
    if (!value.ok()) return value.error();
    parsed.object = std::move(*value);
  }
  auto json = JsonText(parsed.object);
  if (!json.ok()) return json.error();
  parsed.json = std::move(*json);
  return parsed;
}

DirectivesSource::DirectivesSource(std::string path) : path_(std::move(path)) {}

DirectivesSource::Stamp DirectivesSource::StampNow() const {
  Stamp stamp;
  std::error_code ec;
  stamp.mtime = fs::last_write_time(path_, ec);
  if (ec) return stamp;
  stamp.size = fs::file_size(path_, ec);
  if (ec) return Stamp{};
  stamp.exists = true;
  return stamp;
}

Result<std::shared_ptr<const Directives>> DirectivesSource::ReadFile() const {
  auto text = platform::ReadFile(path_);
  if (!text.ok()) return text.error();
  auto parsed = ParseDirectives(*text, FormatOf(path_));
  if (!parsed.ok()) return parsed.error().Wrap(path_);
  return std::make_shared<const Directives>(std::move(*parsed));
}

Result<void> DirectivesSource::Load() {
  if (path_.empty()) return Ok();
  const Stamp stamp = StampNow();
  auto read = ReadFile();
  if (!read.ok()) return read.error();
  std::lock_guard lock(mutex_);
  current_ = std::move(*read);
  seen_ = stamp;
  return Ok();
}

DirectivesSource::Snapshot DirectivesSource::Current() {
  std::lock_guard lock(mutex_);
  if (path_.empty()) return {current_, std::nullopt};
  // The stamp is taken before reading: a change made during the read is seen next time.
  const Stamp stamp = StampNow();
  if (seen_ && *seen_ == stamp) return {current_, std::nullopt};
  seen_ = stamp;
  auto read = ReadFile();
  if (!read.ok()) {
    return {current_, read.error().message + "; keeping the previous directives"};
  }
  current_ = std::move(*read);
  return {current_, "directives reloaded from " + path_};
}

}  // namespace orvo::devserver
