// The readable line printed for each exchange.
#pragma once

#include <string>

#include "base/local_zone.h"
#include "devserver/exchange_log.h"

namespace orvo::devserver {

// One line without a newline, starting with the local time as the agent's log writes it:
//   2026/12/15 06:52:24 push web-1 sealed: 14 readings, cpu 3.2%, mem 41.0%, scripts [backup ok]
//   2026/12/15 06:52:24 config sealed
//   2026/12/15 06:52:24 scripts-sync sealed: 3 files in /opt/orvo-agent
//   2026/12/15 06:52:24 push 401 from 127.0.0.1: missing or wrong agent token
// A push names its kind (push, heartbeat), its host, the number of readings, the CPU and
// memory use when it carries them, and the results it carries: script names, probe ids and
// deployment ids, each with ok or failed. Texts from the agent are cleaned of control
// characters, so a hostile host name cannot steer the terminal.
std::string SummaryLine(const ExchangeRecord& record, const LocalZone& zone);

// The time as the agent's log writes it, in the zone.
std::string LogStamp(WallTime time, const LocalZone& zone);

// The text with invalid UTF-8 and every control character (C0, DEL and C1) shown as "?".
std::string TerminalSafe(std::string_view text);

}  // namespace orvo::devserver
