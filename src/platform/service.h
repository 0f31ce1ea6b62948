// How the process runs the agent: as a console program, or as a service of the system's
// service manager.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvo::platform {

// The agent's entry: the command line (the program's name first) and the stream the log's
// lines go to; returns the process's exit status.
using AgentEntry = int (*)(const std::vector<std::string>& command, std::ostream& log_output);

// Runs `entry` the way the system started the process and returns the exit status.
// Linux: always as a console program, its log on standard error.
// Windows: when the service manager started the process, as a service (platform/windows/
// service_windows.h): the log goes to a file, the service's stop and shutdown cancel the stop
// source of every SignalWatch, and the exit status is reported to the service manager before
// the process ends. Started any other way, as a console program, exactly as on Linux.
int RunAgentProcess(const std::vector<std::string>& command, AgentEntry entry);

}  // namespace orvo::platform
