// The two things orvo-devserver does: make a secrets file with matching agent settings, and
// serve until it is told to stop.
#pragma once

#include <ostream>

#include "devserver/options.h"
#include "platform/stop.h"

namespace orvo::devserver {

// --init: writes the secrets file and the agent settings (both mode 0600, neither may exist
// yet) and says on out how to start both programs. Returns the exit status.
int RunInit(const Options& options, std::ostream& out, std::ostream& err);

// Serves until stop is cancelled: the readable lines go to out, start-up and shutdown
// messages and errors to err. Returns the exit status (1 when it cannot start).
int Serve(const Options& options, const platform::StopToken& stop, std::ostream& out,
          std::ostream& err);

}  // namespace orvo::devserver
