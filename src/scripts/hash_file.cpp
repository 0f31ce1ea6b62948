#include "encoding/hex.h"
#include "platform/crypto.h"
#include "scripts/scripts.h"

namespace orvo::scripts {

Result<std::string> hashFileSHA256(const std::string& path) {
  const Result<std::string> digest = platform::Sha256File(path);
  if (!digest) return digest.error();
  return encoding::LowerHex(*digest);
}

}  // namespace orvo::scripts
