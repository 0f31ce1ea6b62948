#include "platform/process_start.h"

// windows.h first: shellapi.h stands on its types.
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>

#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {

std::vector<std::string> StartProcess(int argc, char** argv) {
  // The C runtime writes "\r\n" for "\n" on a text-mode stream; the log's lines end in "\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);

  // argv holds the arguments in the ANSI code page, which cannot carry every character.
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace orvo::platform
