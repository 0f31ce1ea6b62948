// The one-shot AES-GCM calls, each over a key set up for its one message.
#include "platform/crypto.h"

namespace orvo::platform {

Result<std::string> SealAesGcm(std::string_view key, std::string_view nonce,
                               std::string_view plaintext) {
  std::string sealed;
  // On failure only the error leaves here; whatever the call left in the local buffer is dropped
  // with it.
  if (auto done = SealAesGcmInto(key, nonce, plaintext, sealed); !done.ok()) return done.error();
  return sealed;
}

Result<void> SealAesGcmInto(std::string_view key, std::string_view nonce,
                            std::string_view plaintext, std::string& sealed) {
  // A key of the wrong length ends the call here, before the nonce is looked at and with the
  // caller's buffer still untouched.
  auto sealer = AesGcmKey::ForKey(key);
  if (!sealer.ok()) return sealer.error();
  return sealer->SealInto(nonce, plaintext, sealed);
}

Result<std::string> OpenAesGcm(std::string_view key, std::string_view nonce,
                               std::string_view sealed) {
  // The key state lives only for this call, so opening many messages under one key repeats the
  // setup each time; a kept AesGcmKey avoids that.
  auto opener = AesGcmKey::ForKey(key);
  if (!opener.ok()) return opener.error();
  return opener->Open(nonce, sealed);
}

}  // namespace orvo::platform
