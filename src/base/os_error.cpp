#include "base/os_error.h"

#include <system_error>

#include "base/ascii.h"

namespace orvo {

std::string ErrnoText(int errnum) {
  std::string text = std::generic_category().message(errnum);
  if (!text.empty()) text[0] = AsciiLower(text[0]);
  return text;
}

Error OsError(std::string_view op, std::string_view path, int errnum) {
  std::string text;
  text.append(op).append(" ").append(path).append(": ").append(ErrnoText(errnum));
  return Error{std::move(text)};
}

}  // namespace orvo
