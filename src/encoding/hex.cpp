#include "encoding/hex.h"

#include "base/ascii.h"

namespace orvo::encoding {

std::string LowerHex(std::string_view bytes) {
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) AppendLowerHex(hex, byte);
  return hex;
}

}  // namespace orvo::encoding
