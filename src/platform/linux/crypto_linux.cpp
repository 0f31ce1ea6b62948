#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

#include "base/os_error.h"
#include "platform/crypto.h"
#include "platform/linux/descriptor_linux.h"

namespace orvo::platform {
namespace {

constexpr std::string_view kAuthenticationFailed = "cipher: message authentication failed";

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

struct DigestContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using DigestContext = std::unique_ptr<EVP_MD_CTX, DigestContextFree>;

const unsigned char* Bytes(std::string_view data) {
  return reinterpret_cast<const unsigned char*>(data.data());
}

unsigned char* Bytes(std::string& data) {
  return reinterpret_cast<unsigned char*>(data.data());
}

// "OP: REASON" from the thread's OpenSSL error queue, which is emptied so that a later
// failure does not report this one's cause.
Error OpenSslError(std::string_view op) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  return Error{std::string(op) + ": " + (reason != nullptr ? reason : "unknown error")};
}

// The AES-GCM implementations, fetched from OpenSSL's provider once. The built-in
// EVP_aes_*_gcm() objects would make every EVP_CipherInit_ex look the implementation up again,
// and every push seals its body. Never changed after construction; the objects are reference
// counted by OpenSSL, so contexts on several threads may share them.
class GcmCiphers {
 public:
  GcmCiphers()
      : aes128_(EVP_CIPHER_fetch(nullptr, "AES-128-GCM", nullptr)),
        aes192_(EVP_CIPHER_fetch(nullptr, "AES-192-GCM", nullptr)),
        aes256_(EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr)) {}
  ~GcmCiphers() {
    EVP_CIPHER_free(aes128_);
    EVP_CIPHER_free(aes192_);
    EVP_CIPHER_free(aes256_);
  }
  GcmCiphers(const GcmCiphers&) = delete;
  GcmCiphers& operator=(const GcmCiphers&) = delete;

  // The cipher for a key of this many bytes; nullptr for another size. Should a fetch have
  // failed, the built-in object stands in and the set-up reports OpenSSL's error.
  const EVP_CIPHER* ForKeySize(std::size_t size) const {
    switch (size) {
      case 16:
        return aes128_ != nullptr ? aes128_ : EVP_aes_128_gcm();
      case 24:
        return aes192_ != nullptr ? aes192_ : EVP_aes_192_gcm();
      case 32:
        return aes256_ != nullptr ? aes256_ : EVP_aes_256_gcm();
      default:
        return nullptr;
    }
  }

 private:
  EVP_CIPHER* aes128_;
  EVP_CIPHER* aes192_;
  EVP_CIPHER* aes256_;
};

const EVP_CIPHER* GcmCipherForKeySize(std::size_t size) {
  static const GcmCiphers ciphers;
  return ciphers.ForKeySize(size);
}

Error NonceLengthError(std::string_view nonce) {
  return Error{"invalid nonce length " + std::to_string(nonce.size())};
}

// A context set up for AES-GCM with the key and a 12-byte nonce length; the nonce itself
// comes with each use.
Result<CipherContext> NewGcmContext(std::string_view key, bool encrypt) {
  const EVP_CIPHER* cipher = GcmCipherForKeySize(key.size());
  if (cipher == nullptr) return Error{"invalid aes key size " + std::to_string(key.size())};
  CipherContext context(EVP_CIPHER_CTX_new());
  if (!context) return OpenSslError("aes-gcm set up");
  // The nonce length is set between choosing the cipher and giving the key.
  if (EVP_CipherInit_ex(context.get(), cipher, nullptr, nullptr, nullptr, encrypt ? 1 : 0) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize),
                          nullptr) != 1 ||
      EVP_CipherInit_ex(context.get(), nullptr, nullptr, Bytes(key), nullptr, -1) != 1) {
    return OpenSslError("aes-gcm set up");
  }
  return context;
}

}  // namespace

// OpenSSL's contexts go one way: one seals, the other opens.
struct AesGcmKey::State {
  CipherContext seal;
  CipherContext open;
};

AesGcmKey::AesGcmKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesGcmKey::AesGcmKey(AesGcmKey&&) noexcept = default;
AesGcmKey& AesGcmKey::operator=(AesGcmKey&&) noexcept = default;
AesGcmKey::~AesGcmKey() = default;

Result<AesGcmKey> AesGcmKey::ForKey(std::string_view key) {
  auto seal = NewGcmContext(key, /*encrypt=*/true);
  if (!seal.ok()) return seal.error();
  auto open = NewGcmContext(key, /*encrypt=*/false);
  if (!open.ok()) return open.error();
  return AesGcmKey(std::make_unique<State>(State{std::move(*seal), std::move(*open)}));
}

Result<void> AesGcmKey::SealInto(std::string_view nonce, std::string_view plaintext,
                                 std::string& sealed) {
  if (nonce.size() != kGcmNonceSize) return NonceLengthError(nonce);
  if (plaintext.size() > static_cast<std::size_t>(INT_MAX) - kGcmTagSize) {
    return Error{"aes-gcm seal: message too large"};
  }
  EVP_CIPHER_CTX* ctx = state_->seal.get();
  // A new nonce starts a new message; the key schedule stays as it was set up.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(nonce)) != 1) {
    return OpenSslError("aes-gcm seal");
  }
  sealed.resize(plaintext.size() + kGcmTagSize);
  int written = 0;
  if (!plaintext.empty() && EVP_EncryptUpdate(ctx, Bytes(sealed), &written, Bytes(plaintext),
                                              static_cast<int>(plaintext.size())) != 1) {
    return OpenSslError("aes-gcm seal");
  }
  int final_written = 0;
  if (EVP_EncryptFinal_ex(ctx, Bytes(sealed) + written, &final_written) != 1) {
    return OpenSslError("aes-gcm seal");
  }
  // GCM is a stream mode: the ciphertext is exactly as long as the plaintext.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kGcmTagSize,
                          Bytes(sealed) + plaintext.size()) != 1) {
    return OpenSslError("aes-gcm seal");
  }
  return {};
}

Result<std::string> AesGcmKey::Open(std::string_view nonce, std::string_view sealed) {
  if (sealed.size() > static_cast<std::size_t>(INT_MAX)) {
    return Error{"aes-gcm open: message too large"};
  }
  if (nonce.size() != kGcmNonceSize) return NonceLengthError(nonce);
  EVP_CIPHER_CTX* ctx = state_->open.get();
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, Bytes(nonce)) != 1) {
    return OpenSslError("aes-gcm set up");
  }
  if (sealed.size() < kGcmTagSize) return Error{std::string(kAuthenticationFailed)};

  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
  unsigned char tag[kGcmTagSize];
  std::memcpy(tag, sealed.data() + ciphertext.size(), kGcmTagSize);

  std::string plaintext(ciphertext.size(), '\0');
  int written = 0;
  if (!ciphertext.empty() && EVP_DecryptUpdate(ctx, Bytes(plaintext), &written, Bytes(ciphertext),
                                               static_cast<int>(ciphertext.size())) != 1) {
    return OpenSslError("aes-gcm open");
  }
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) != 1) {
    return OpenSslError("aes-gcm open");
  }
  int final_written = 0;
  if (EVP_DecryptFinal_ex(ctx, Bytes(plaintext) + written, &final_written) != 1) {
    ERR_clear_error();
    return Error{std::string(kAuthenticationFailed)};
  }
  plaintext.resize(static_cast<std::size_t>(written + final_written));
  return plaintext;
}

Result<std::string> Sha256(std::string_view data) {
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), Bytes(digest), &size, EVP_sha256(), nullptr) != 1) {
    return OpenSslError("sha-256");
  }
  digest.resize(size);
  return digest;
}

Result<std::string> Sha256File(const std::string& path) {
  // The system would read the path only up to a NUL byte and open another file.
  if (path.find('\0') != std::string::npos) return OsError("open", path, EINVAL);
  // O_NONBLOCK lets a FIFO's open return at once so that it can be refused; it changes
  // nothing for regular files.
  int raw;
  do {
    raw = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return OsError("open", path, errno);
  const Descriptor fd(raw);
  struct stat st;
  if (fstat(fd.get(), &st) != 0) return OsError("read", path, errno);
  if (S_ISDIR(st.st_mode)) return OsError("read", path, EISDIR);
  if (!S_ISREG(st.st_mode)) return Error{"read " + path + ": not a regular file"};

  DigestContext context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
    return OpenSslError("sha-256");
  }
  // read(), not a mapping: a file truncated while it is hashed must not raise SIGBUS.
  unsigned char buffer[32768];
  for (;;) {
    const ssize_t got = read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    if (got == 0) break;
    if (EVP_DigestUpdate(context.get(), buffer, static_cast<std::size_t>(got)) != 1) {
      return OpenSslError("sha-256");
    }
  }
  std::string digest(EVP_MAX_MD_SIZE, '\0');
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(context.get(), Bytes(digest), &size) != 1) {
    return OpenSslError("sha-256");
  }
  digest.resize(size);
  return digest;
}

Result<std::string> RandomBytes(std::size_t count) {
  if (count > static_cast<std::size_t>(INT_MAX)) return Error{"random bytes: count too large"};
  std::string bytes(count, '\0');
  if (count > 0 && RAND_bytes(Bytes(bytes), static_cast<int>(count)) != 1) {
    return OpenSslError("random bytes");
  }
  return bytes;
}

}  // namespace orvo::platform
