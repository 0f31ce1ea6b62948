// The agent's entry: command line, start-up, the main loop and the shutdown.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace orvo::agent {

// args: the command line, the program's name first; log_output: where the log's lines go
// (standard error for a console program). Returns the process exit status: a fatal start-up
// error logs its line and returns 1 rather than ending the process, so that whatever runs the
// entry (a service) can still report the status before the process ends.
int Main(const std::vector<std::string>& args, std::ostream& log_output);

}  // namespace orvo::agent
