// What the process takes from its platform before the agent starts.
#pragma once

#include <string>
#include <vector>

namespace orvo::platform {

// The command line as UTF-8, the program's name first (from argc and argv where the system
// hands them over as UTF-8; from the system's wide command line where it does not). Standard
// output and standard error are set to pass "\n" through unchanged.
std::vector<std::string> StartProcess(int argc, char** argv);

}  // namespace orvo::platform
