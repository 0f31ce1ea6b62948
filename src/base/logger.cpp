#include "base/logger.h"

#include <string>

#include "base/kept_buffer.h"
#include "base/time_text.h"
#include "base/unicode.h"

namespace orvo {

void Logger::Log(std::string_view message) {
  Log({message});
}

void Logger::Log(std::initializer_list<std::string_view> message_parts) {
  const CivilTime now = zone_.At(clock_.Now());
  std::lock_guard lock(mu_);
  line_.clear();
  AppendLogTime(line_, now);
  line_.push_back(' ');
  // Messages carry texts from outside (paths the server named, its error texts): written
  // escaped, no control character can end the line early or forge one of its own.
  for (const std::string_view part : message_parts) unicode::AppendEscapedControls(line_, part);
  line_.push_back('\n');
  // One write per line, so lines never interleave.
  out_.write(line_.data(), static_cast<std::streamsize>(line_.size()));
  out_.flush();
  GiveBackIfLarge(line_);
}

}  // namespace orvo
