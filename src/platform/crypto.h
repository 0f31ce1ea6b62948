// Crypto primitives: AES-GCM sealing and opening, SHA-256 of bytes or files, random bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::platform {

// Byte strings are carried in std::string. Every function here is safe to call from several
// threads at once: nothing is shared between calls.

inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;

// Encrypts plaintext with AES-GCM: AES-128, -192 or -256 chosen by the key's length (16, 24
// or 32 bytes), a 12-byte nonce, no additional data. Returns the ciphertext followed by the
// 16-byte tag (plaintext size + 16 bytes). Fails on a key or nonce of another length.
Result<std::string> SealAesGcm(std::string_view key, std::string_view nonce,
                               std::string_view plaintext);
// The same, written into sealed (resized to fit, its memory reused), for a caller that seals
// again and again. On failure sealed holds nothing of worth.
Result<void> SealAesGcmInto(std::string_view key, std::string_view nonce,
                            std::string_view plaintext, std::string& sealed);

// One key for one message after another, sealed as SealAesGcmInto does and opened as
// OpenAesGcm does: the key is set up once (its schedule and the system's cipher objects), and
// each message brings only its nonce and text. One call at a time.
class AesGcmKey {
 public:
  // Fails on a key that is not 16, 24 or 32 bytes long, with SealAesGcm's text.
  static Result<AesGcmKey> ForKey(std::string_view key);
  AesGcmKey(AesGcmKey&&) noexcept;
  AesGcmKey& operator=(AesGcmKey&&) noexcept;
  ~AesGcmKey();

  Result<void> SealInto(std::string_view nonce, std::string_view plaintext, std::string& sealed);
  Result<std::string> Open(std::string_view nonce, std::string_view sealed);

 private:
  struct State;
  explicit AesGcmKey(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Reverses SealAesGcm. A tag that does not verify, or sealed bytes shorter than the tag,
// fail with "cipher: message authentication failed"; no plaintext is returned then.
Result<std::string> OpenAesGcm(std::string_view key, std::string_view nonce,
                               std::string_view sealed);

// The 32-byte SHA-256 digest of data.
Result<std::string> Sha256(std::string_view data);

// The 32-byte SHA-256 digest of the content of the file at path (links followed), read in
// pieces so that memory use does not grow with the file's size. A file that changes while it
// is read gives the digest of whatever was read. Only regular files are read: anything else
// (a directory, a FIFO, a device) is refused before reading, since reading it could block or
// never end. A path with a NUL byte opens nothing: "open PATH: invalid argument", as Go's
// os.Open refuses it. Errors: "open PATH: ...", "read PATH: ..." ("read PATH: not a regular
// file").
Result<std::string> Sha256File(const std::string& path);

// count bytes from the operating system's cryptographic random source.
Result<std::string> RandomBytes(std::size_t count);

}  // namespace orvo::platform
