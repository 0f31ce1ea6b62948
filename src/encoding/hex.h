// Bytes written as lower-case hexadecimal digits, as digests are shown to the server.
#pragma once

#include <string>
#include <string_view>

namespace orvo::encoding {

// Two digits per byte, high half first: "\x00\xab" gives "00ab".
std::string LowerHex(std::string_view bytes);

}  // namespace orvo::encoding
