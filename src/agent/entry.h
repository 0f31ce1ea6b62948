// The agent's entry: command line, start-up, the main loop and the shutdown.
#pragma once

namespace orvo::agent {

// Returns the process exit status.
int Main(int argc, char** argv);

}  // namespace orvo::agent
