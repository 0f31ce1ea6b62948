// Error texts for Windows failures, as Go on Windows writes them: "op path: " followed by the
// system's own message for the error code, capital letter and full stop kept
// ("open C:\x: The system cannot find the file specified.").
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::platform {

// The system's message for a Win32 error code (FormatMessageW, US English when the system has
// it), without its line end; "winapi error #N" when the system has none.
std::string WindowsErrorText(DWORD code);

// "op path: message".
Error WindowsError(std::string_view op, std::string_view path, DWORD code);

}  // namespace orvo::platform
