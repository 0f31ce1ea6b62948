// The agent's entry: command line, start-up, the main loop and the shutdown.
#pragma once

#include <string>
#include <vector>

namespace orvo::agent {

// args: the command line, the program's name first. Returns the process exit status.
int Main(const std::vector<std::string>& args);

}  // namespace orvo::agent
