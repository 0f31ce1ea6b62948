// The agent's version, printed by -version, logged at start and sent with every push.
#pragma once

namespace orvo {

inline constexpr const char* AgentVersion = "1.15.1";

}  // namespace orvo
