// The agent's log: one line per message on standard error, "2006/01/02 15:04:05 message".
#pragma once

#include <initializer_list>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/local_zone.h"

namespace orvo {

// Created once by the entry function and handed by reference to the code that logs. Lines
// carry no level marker: operators and the server's tooling match the message texts exactly.
class Logger {
 public:
  Logger(std::ostream& out, const Clock& clock, const LocalZone& zone)
      : out_(out), clock_(clock), zone_(zone) {}

  // Control characters of the message (a line feed, an escape sequence) are written escaped
  // as unicode::EscapeControls does, so every message stays on its one line.
  void Log(std::string_view message);
  // Logs the parts one after another as one message, so that a caller need not join them
  // into a text of its own first.
  void Log(std::initializer_list<std::string_view> message_parts);

 private:
  std::ostream& out_;
  const Clock& clock_;
  const LocalZone& zone_;
  std::mutex mu_;
  // The line being written, kept from line to line so that logging costs no allocation once
  // the longest line so far has been written; given back after an unusually long one.
  std::string line_;
};

}  // namespace orvo
