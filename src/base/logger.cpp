#include "base/logger.h"

#include <cstdlib>
#include <string>

#include "base/time_text.h"
#include "base/unicode.h"

namespace orvo {

void Logger::Log(std::string_view message) {
  std::string line = LocalLogTime(clock_.Now());
  line.reserve(line.size() + 2 + message.size());
  line.push_back(' ');
  // Messages carry texts from outside (paths the server named, its error texts): written
  // escaped, no control character can end the line early or forge one of its own.
  line.append(unicode::EscapeControls(message));
  line.push_back('\n');
  std::lock_guard lock(mu_);
  // One write per line, so lines never interleave.
  out_.write(line.data(), static_cast<std::streamsize>(line.size()));
  out_.flush();
}

void Logger::Fatal(std::string_view message) {
  Log(message);
  std::exit(1);
}

}  // namespace orvo
