#include "agent/entry.h"

namespace orvo::agent {

int Main(int, char**) { return 0; }

}  // namespace orvo::agent
