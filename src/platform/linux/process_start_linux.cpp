/*
 * Copies the argument array, first entry included, into owned strings.
 */
#include "platform/process_start.h"

namespace orvo::platform {

std::vector<std::string> StartProcess(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace orvo::platform
