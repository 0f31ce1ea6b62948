// Scripts as the tests name them, shared by the test files of the folder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "scripts/scripts.h"

namespace orvo::scripts {

inline RemoteScript Script(std::string name, std::string command, std::int64_t interval,
                           bool run_now = false) {
  RemoteScript script;
  script.Name = std::move(name);
  script.Command = std::move(command);
  script.IntervalSec = interval;
  script.RunNow = run_now;
  return script;
}

inline std::vector<std::string> Names(const std::vector<messages::ScriptRunResult>& results) {
  std::vector<std::string> names;
  for (const auto& result : results) names.push_back(result.Name);
  return names;
}

}  // namespace orvo::scripts
