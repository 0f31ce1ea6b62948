// UTF-8, the agent's text everywhere, to and from UTF-16, the text of every Windows call.
#pragma once

#include <string>
#include <string_view>

namespace orvo::platform {

// Invalid UTF-8 becomes U+FFFD, as Go's syscall.UTF16FromString makes it.
std::wstring Widen(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view utf16);

}  // namespace orvo::platform
