#include "platform/paths.h"

namespace orvo::platform {

const char* const kDefaultConfigPath = "/etc/orvo-agent/config.yaml";

}  // namespace orvo::platform
