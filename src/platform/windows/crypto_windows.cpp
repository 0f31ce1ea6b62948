// Crypto primitives on CNG (bcrypt).
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <memory>

#include "platform/crypto.h"
#include "platform/windows/handle_windows.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/wide_text_windows.h"

namespace orvo::platform {
namespace {

constexpr std::string_view kAuthenticationFailed = "cipher: message authentication failed";
// CNG's "the tag did not verify" (ntstatus.h is not included beside windows.h).
constexpr NTSTATUS kStatusAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002L);
constexpr ULONG kLargestPiece = std::numeric_limits<ULONG>::max();

bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

// "OP: ntstatus 0xc00000bb": CNG reports NTSTATUS codes, which have no Win32 message of
// their own.
Error CngError(std::string_view op, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(status));
  return Error{std::string(op) + ": ntstatus 0x" + code};
}

// CNG takes non-const pointers for input it only reads. An empty input still gets a valid
// pointer: Wine skips the tag check of a decryption whose buffers are NULL.
PUCHAR Input(std::string_view data) {
  static const char kNothing = 0;
  return reinterpret_cast<PUCHAR>(const_cast<char*>(data.empty() ? &kNothing : data.data()));
}

struct AlgorithmClose {
  void operator()(BCRYPT_ALG_HANDLE algorithm) const { BCryptCloseAlgorithmProvider(algorithm, 0); }
};
struct KeyDestroy {
  void operator()(BCRYPT_KEY_HANDLE key) const { BCryptDestroyKey(key); }
};
struct HashDestroy {
  void operator()(BCRYPT_HASH_HANDLE hash) const { BCryptDestroyHash(hash); }
};
using Algorithm = std::unique_ptr<void, AlgorithmClose>;
using Key = std::unique_ptr<void, KeyDestroy>;
using Hash = std::unique_ptr<void, HashDestroy>;

// The AES provider in GCM mode, opened once: opening a provider is the costly step, and every
// push seals its body. CNG algorithm handles may be used from several threads at once; this
// one is never changed after it is set up.
class GcmProvider {
 public:
  GcmProvider() {
    BCRYPT_ALG_HANDLE raw = nullptr;
    status_ = BCryptOpenAlgorithmProvider(&raw, BCRYPT_AES_ALGORITHM, nullptr, 0);
    if (!Succeeded(status_)) return;
    algorithm_.reset(raw);
    auto* mode = reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM));
    status_ = BCryptSetProperty(raw, BCRYPT_CHAINING_MODE, mode,
                                static_cast<ULONG>(sizeof(BCRYPT_CHAIN_MODE_GCM)), 0);
  }

  // A key object for these key bytes. A 24-byte key is handed to CNG like the others:
  // Windows does AES-192-GCM; where the system refuses it (Wine makes the key, then refuses
  // to seal or open with it), the system's status is the error.
  Result<Key> MakeKey(std::string_view key) const {
    if (!Succeeded(status_)) return CngError("aes-gcm set up", status_);
    BCRYPT_KEY_HANDLE raw = nullptr;
    const NTSTATUS status = BCryptGenerateSymmetricKey(
        algorithm_.get(), &raw, nullptr, 0, Input(key), static_cast<ULONG>(key.size()), 0);
    if (!Succeeded(status)) return CngError("aes-gcm set up", status);
    return Key(raw);
  }

 private:
  Algorithm algorithm_;
  NTSTATUS status_;
};

Result<Key> GcmKey(std::string_view key) {
  static const GcmProvider provider;
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) {
    return Error{"invalid aes key size " + std::to_string(key.size())};
  }
  return provider.MakeKey(key);
}

Error NonceLengthError(std::string_view nonce) {
  return Error{"invalid nonce length " + std::to_string(nonce.size())};
}

BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(std::string_view nonce, unsigned char* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = Input(nonce);
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbTag = tag;
  info.cbTag = static_cast<ULONG>(kGcmTagSize);
  return info;
}

// A provider opened for one use (hashing is cheap to set up next to reading a file).
Result<Algorithm> OpenSha256() {
  BCRYPT_ALG_HANDLE raw = nullptr;
  const NTSTATUS status = BCryptOpenAlgorithmProvider(&raw, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
  if (!Succeeded(status)) return CngError("sha-256", status);
  return Algorithm(raw);
}

class Sha256Hasher {
 public:
  static Result<Sha256Hasher> Start() {
    auto algorithm = OpenSha256();
    if (!algorithm) return algorithm.error();
    BCRYPT_HASH_HANDLE raw = nullptr;
    // No object buffer: CNG keeps the hash state in memory of its own.
    const NTSTATUS status = BCryptCreateHash(algorithm->get(), &raw, nullptr, 0, nullptr, 0, 0);
    if (!Succeeded(status)) return CngError("sha-256", status);
    return Sha256Hasher(std::move(*algorithm), Hash(raw));
  }

  Result<void> Add(std::string_view data) {
    while (!data.empty()) {
      const std::string_view piece = data.substr(0, kLargestPiece);
      const NTSTATUS status =
          BCryptHashData(hash_.get(), Input(piece), static_cast<ULONG>(piece.size()), 0);
      if (!Succeeded(status)) return CngError("sha-256", status);
      data.remove_prefix(piece.size());
    }
    return Ok();
  }

  Result<std::string> Finish() {
    std::string digest(32, '\0');
    const NTSTATUS status = BCryptFinishHash(hash_.get(), reinterpret_cast<PUCHAR>(digest.data()),
                                             static_cast<ULONG>(digest.size()), 0);
    if (!Succeeded(status)) return CngError("sha-256", status);
    return digest;
  }

 private:
  Sha256Hasher(Algorithm algorithm, Hash hash)
      : algorithm_(std::move(algorithm)), hash_(std::move(hash)) {}
  // Declared first: the hash object must go before its provider.
  Algorithm algorithm_;
  Hash hash_;
};

}  // namespace

// A CNG key object serves one message after another: without the chaining flag each
// BCryptEncrypt call is a message of its own under the nonce it is given.
struct AesGcmKey::State {
  Key key;
};

AesGcmKey::AesGcmKey(std::unique_ptr<State> state) : state_(std::move(state)) {}
AesGcmKey::AesGcmKey(AesGcmKey&&) noexcept = default;
AesGcmKey& AesGcmKey::operator=(AesGcmKey&&) noexcept = default;
AesGcmKey::~AesGcmKey() = default;

Result<AesGcmKey> AesGcmKey::ForKey(std::string_view key) {
  auto gcm_key = GcmKey(key);
  if (!gcm_key) return gcm_key.error();
  return AesGcmKey(std::make_unique<State>(State{std::move(*gcm_key)}));
}

Result<void> AesGcmKey::SealInto(std::string_view nonce, std::string_view plaintext,
                                 std::string& sealed) {
  if (nonce.size() != kGcmNonceSize) return NonceLengthError(nonce);
  if (plaintext.size() > kLargestPiece - kGcmTagSize) {
    return Error{"aes-gcm seal: message too large"};
  }
  sealed.resize(plaintext.size() + kGcmTagSize);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data());
  // GCM is a stream mode: the ciphertext is exactly as long as the plaintext, the tag follows.
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, out + plaintext.size());
  ULONG written = 0;
  const NTSTATUS status =
      BCryptEncrypt(state_->key.get(), Input(plaintext), static_cast<ULONG>(plaintext.size()),
                    &info, nullptr, 0, out, static_cast<ULONG>(plaintext.size()), &written, 0);
  if (!Succeeded(status)) return CngError("aes-gcm seal", status);
  return {};
}

Result<std::string> AesGcmKey::Open(std::string_view nonce, std::string_view sealed) {
  if (sealed.size() > kLargestPiece) return Error{"aes-gcm open: message too large"};
  if (nonce.size() != kGcmNonceSize) return NonceLengthError(nonce);
  if (sealed.size() < kGcmTagSize) return Error{std::string(kAuthenticationFailed)};

  const std::string_view ciphertext = sealed.substr(0, sealed.size() - kGcmTagSize);
  unsigned char tag[kGcmTagSize];
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(ciphertext.size()), sealed.end(), tag);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info = GcmInfo(nonce, tag);

  // One byte more than needed, so the output pointer is valid for an empty ciphertext too.
  std::string plaintext(ciphertext.size() + 1, '\0');
  ULONG written = 0;
  const NTSTATUS status =
      BCryptDecrypt(state_->key.get(), Input(ciphertext), static_cast<ULONG>(ciphertext.size()),
                    &info, nullptr, 0, reinterpret_cast<PUCHAR>(plaintext.data()),
                    static_cast<ULONG>(ciphertext.size()), &written, 0);
  if (status == kStatusAuthTagMismatch) return Error{std::string(kAuthenticationFailed)};
  if (!Succeeded(status)) return CngError("aes-gcm open", status);
  plaintext.resize(ciphertext.size());
  return plaintext;
}

Result<std::string> Sha256(std::string_view data) {
  auto hasher = Sha256Hasher::Start();
  if (!hasher) return hasher.error();
  if (auto added = hasher->Add(data); !added) return added.error();
  return hasher->Finish();
}

Result<std::string> Sha256File(const std::string& path) {
  // The system would read the path only up to a NUL byte and open another file; Go's
  // syscall.UTF16PtrFromString refuses it with EINVAL.
  if (path.find('\0') != std::string::npos) return Error{"open " + path + ": invalid argument"};
  // Backup semantics let a directory open, so that it is refused below as Go refuses reading
  // one, rather than as an open that was denied.
  const OwnedHandle file(CreateFileW(Widen(path).c_str(), GENERIC_READ,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.valid()) return WindowsError("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION facts;
  if (!GetFileInformationByHandle(file.get(), &facts)) {
    // Pipes and devices have no such facts: only disk files are read.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      return Error{"read " + path + ": not a regular file"};
    }
    return WindowsError("read", path, GetLastError());
  }
  if (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    return WindowsError("read", path, ERROR_INVALID_FUNCTION);
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK)
    return Error{"read " + path + ": not a regular file"};

  auto hasher = Sha256Hasher::Start();
  if (!hasher) return hasher.error();
  char buffer[32768];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      const DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) break;
      return WindowsError("read", path, code);
    }
    if (got == 0) break;
    if (auto added = hasher->Add(std::string_view(buffer, got)); !added) return added.error();
  }
  return hasher->Finish();
}

Result<std::string> RandomBytes(std::size_t count) {
  std::string bytes(count, '\0');
  for (std::size_t done = 0; done < count;) {
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(count - done, kLargestPiece));
    const NTSTATUS status = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(bytes.data() + done),
                                            piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!Succeeded(status)) return CngError("random bytes", status);
    done += piece;
  }
  return bytes;
}

}  // namespace orvo::platform
