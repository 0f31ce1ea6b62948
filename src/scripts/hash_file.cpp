#include "platform/crypto.h"
#include "scripts/scripts.h"

namespace orvo::scripts {

Result<std::string> hashFileSHA256(const std::string& path) {
  const Result<std::string> digest = platform::Sha256File(path);
  if (!digest) return digest.error();
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(digest->size() * 2);
  for (const char byte : *digest) {
    const auto value = static_cast<unsigned char>(byte);
    hex.push_back(kDigits[value >> 4]);
    hex.push_back(kDigits[value & 0xf]);
  }
  return hex;
}

}  // namespace orvo::scripts
