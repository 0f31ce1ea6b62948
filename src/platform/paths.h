// Where this platform keeps the agent's files by default.
#pragma once

namespace orvo::platform {

// The configuration file read when -config is not given.
extern const char* const kDefaultConfigPath;

}  // namespace orvo::platform
