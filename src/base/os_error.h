// Error texts for operating-system failures, shaped "op path: reason" with a lower-case reason.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo {

// The system's description of an errno value with its first letter in lower case
// ("no such file or directory").
std::string ErrnoText(int errnum);

// "open /etc/x.yaml: no such file or directory". Every file-system error that reaches a log
// line or an acknowledgement is made here, so they all read alike.
Error OsError(std::string_view op, std::string_view path, int errnum);

}  // namespace orvo
