// The encrypted envelope: JSON bodies sealed with AES-GCM under a key derived from payload_key.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/crypto.h"

namespace orvo::payloadcrypto {

// The envelope in memory: "v" (version), "n" (nonce) and "c" (ciphertext and tag), the bytes
// in unpadded URL-safe base64. A key absent from the map reads as the empty text.
using Envelope = std::map<std::string, std::string>;

inline constexpr std::string_view kEnvelopeVersion = "v1";

// Every function here is stateless and may be called from several threads at once. The key is
// derived afresh from the key text on every call and is never kept or logged.

// Seals json_text (the JSON writer's output for the body) under the key derived from key_text
// with a fresh random 12-byte nonce.
Result<Envelope> EncryptJSON(std::string_view key_text, std::string_view json_text);

// Opens an envelope into a generic JSON object (numbers as doubles; a sealed `null` gives an
// empty object). Checks in this order: the key text, the version ("unsupported payload
// version: V"), the base64 of "n" and of "c" (the decoder's error), the nonce length
// ("invalid nonce length N"), the tag ("cipher: message authentication failed"), the JSON.
Result<nlohmann::json> DecryptJSON(std::string_view key_text, const Envelope& envelope);

// DecryptJSON for an answer of the server: the same checks and errors, the plaintext read with
// encoding::ReadDirectives, so that only what the agent acts on is kept.
Result<nlohmann::json> DecryptDirectives(std::string_view key_text, const Envelope& envelope);

// The envelope as the JSON object text {"c":"...","n":"...","v":"v1"} (members sorted). The
// values are written between quotes without escaping, which is right for what EncryptJSON
// produces: base64 text and the version.
std::string EnvelopeText(const Envelope& envelope);

// Seals push bodies and opens answers under one key, derived once from the key text, with
// the envelope's texts and bytes kept from exchange to exchange: once warm, sealing and opening
// allocate nothing of their own beyond what the platform's AES-GCM hands back (the sealed bytes,
// and a plaintext too long to be stored in place). Buffers that a large answer grew are given
// back. The results are those of EncryptJSON with EnvelopeText and of DecryptDirectives, with
// the same errors in the same order. One object per client; not for use from two threads.
class EnvelopeCodec {
 public:
  explicit EnvelopeCodec(std::string_view key_text);

  // The envelope text of json_text under a fresh random nonce, written over `out`.
  Result<void> SealText(std::string_view json_text, std::string& out);

  // The plaintext of the envelope with these members ("v", "n", "c").
  Result<std::string> Open(std::string_view version, std::string_view nonce,
                           std::string_view sealed);

 private:
  // A member's base64 text decoded into `out`.
  Result<void> DecodeMember(std::string_view text, std::string& out);

  // The key, set up once for every seal and open, not at every push.
  Result<platform::AesGcmKey> key_;
  std::string padded_;  // a member's text as padB64 makes it
  std::string nonce_;
  std::string sealed_;
};

// The text with leading and trailing white space removed and "=" appended up to a multiple of
// four bytes. The alphabet is not checked.
std::string padB64(std::string_view text);

// The AES key for a payload_key text: its URL-safe base64 decoding (padded, then unpadded) or
// else its bytes, when that gives 16, 24 or 32 bytes; otherwise the SHA-256 of the trimmed
// text. Fails only on a text that is empty after trimming: "payload_key is empty".
Result<std::string> decodeKey(std::string_view key_text);

// How decodeKey came to its key, for diagnosis and tests.
enum class KeyStep { kUrlPadded, kUrlRaw, kRawText };
struct DerivedKey {
  std::string key;
  KeyStep step;         // the attempt that produced bytes
  bool hashed = false;  // those bytes were not 16, 24 or 32 long: key is SHA-256 of the text
};
Result<DerivedKey> deriveKey(std::string_view key_text);

// EncryptJSON with a nonce given by the caller, for tests with known answers only: sealing two
// texts under one key with the same nonce gives away both and lets anyone forge envelopes.
Result<Envelope> encryptWithNonce(std::string_view key_text, std::string_view json_text,
                                  std::string_view nonce);

}  // namespace orvo::payloadcrypto
