/*
 * Checks AES-GCM sealing, SHA-256 hashing and random bytes through their public functions, down to
 * the exact error texts. The sealing tests share one layout: SealAesGcm returns the ciphertext
 * with the tag directly after it, and the caller passes the same key and nonce again to
 * OpenAesGcm. Fixed vectors anchor the sealing and digest results, and the file digest is then
 * compared with the in-memory one. ASSERT guards results that later lines dereference, while
 * expected failures are mostly compared by message alone.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "encoding/hex.h"
#include "platform/crypto.h"
#include "platform/windows/os_error_windows.h"
#include "testing/temp_dir.h"
#include "testing/vectors.h"

namespace orvo::platform {
namespace {

using orvo::testkit::FromHex;
using orvo::testkit::LoadVectors;

// Shared by the flipped, zeroed and shortened cases: input too short to hold a tag must give the
// same text as a wrong tag.
constexpr char kAuthenticationFailed[] = "cipher: message authentication failed";

// Wine's ntdll exports its version; Windows' own does not.
bool UnderWine() {
  // GetModuleHandleW takes no reference on the module, so there is nothing to free.
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(AesGcm, SealsEnvelopeVectorsAndOpensThemAgain) {
  const nlohmann::json vectors = LoadVectors("envelope.json");
  int seal_cases = 0;
  for (const nlohmann::json& c : vectors.at("cases")) {
    if (c.at("op") != "seal") continue;
    ++seal_cases;
    SCOPED_TRACE(c.at("name").get<std::string>());
    const std::string key = FromHex(c.at("key_hex").get<std::string>());
    const std::string nonce = FromHex(c.at("nonce_hex").get<std::string>());
    const std::string plaintext = c.at("plaintext").get<std::string>();
    auto sealed = SealAesGcm(key, nonce, plaintext);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    EXPECT_EQ(encoding::LowerHex(*sealed), c.at("sealed_hex").get<std::string>());
    auto opened = OpenAesGcm(key, nonce, *sealed);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, plaintext);
  }
  // Without this count, a vector file holding no "seal" case would pass with nothing tested.
  EXPECT_GT(seal_cases, 0);
}

// Test case 9 of McGrew and Viega's GCM vectors (AES-192, 96-bit IV, no additional data).
TEST(AesGcm, TwentyFourByteKeyUsesAes192WhereTheSystemHasItAndFailsCleanlyWhereNot) {
  const std::string key = FromHex("feffe9928665731c6d6a8f9467308308feffe9928665731c");
  const std::string nonce = FromHex("cafebabefacedbaddecaf888");
  const std::string plaintext = FromHex(
      "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
      "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255");
  auto sealed = SealAesGcm(key, nonce, plaintext);
  if (UnderWine()) {
    // Wine's bcrypt makes the key but refuses to use it for GCM (STATUS_NOT_SUPPORTED): the
    // system's refusal comes back, never a false "authentication failed" or a plaintext.
    ASSERT_FALSE(sealed.ok());
    EXPECT_EQ(sealed.error().message, "aes-gcm seal: ntstatus 0xc00000bb");
    // 32 bytes leave room for a 16-byte tag, so the refusal cannot be put down to short input.
    EXPECT_EQ(OpenAesGcm(key, nonce, std::string(32, 'x')).error().message,
              "aes-gcm open: ntstatus 0xc00000bb");
    return;
  }
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  // The first two lines are the 64 ciphertext bytes, as long as the plaintext; the last is the
  // 16-byte tag.
  EXPECT_EQ(encoding::LowerHex(*sealed),
            "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
            "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256"
            "9924a7c8587336bfb118024db8674a14");
}

TEST(AesGcm, ForgedTagOrChangedTextIsRefusedForEmptyAndNonEmptyPlaintexts) {
  // 24-byte keys are left out because support for them depends on the system; they have their own
  // test.
  for (std::size_t key_size : {16u, 32u}) {
    const std::string key(key_size, 'k');
    const std::string nonce(kGcmNonceSize, 'n');
    for (const std::string& plaintext : {std::string(), std::string("{\"a\":1}")}) {
      SCOPED_TRACE(std::to_string(key_size) + " byte key, plaintext \"" + plaintext + '"');
      auto sealed = SealAesGcm(key, nonce, plaintext);
      ASSERT_TRUE(sealed.ok()) << sealed.error().message;
      // The offsets below rely on this layout: 16 bytes for the empty plaintext, 7 + 16 = 23 for
      // the other.
      ASSERT_EQ(sealed->size(), plaintext.size() + kGcmTagSize);
      // One bit of every byte in turn: ciphertext bytes and tag bytes alike.
      for (std::size_t at = 0; at < sealed->size(); ++at) {
        // A fresh copy each time, so that exactly one byte differs from the sealed text.
        std::string forged = *sealed;
        forged[at] = static_cast<char>(forged[at] ^ 0x01);
        auto opened = OpenAesGcm(key, nonce, forged);
        // The message dereferences opened only when the assertion fails, which is when it holds a
        // value.
        ASSERT_FALSE(opened.ok()) << "byte " << at << " gave \"" << *opened << '"';
        EXPECT_EQ(opened.error().message, kAuthenticationFailed);
      }
      // A wholly made-up tag of zeros, as an attacker without the key would send.
      std::string zero_tag = *sealed;
      zero_tag.replace(plaintext.size(), kGcmTagSize, kGcmTagSize, '\0');
      EXPECT_EQ(OpenAesGcm(key, nonce, zero_tag).error().message, kAuthenticationFailed);
      // Cut from the end: the tag loses its last bytes or a text byte becomes tag.
      for (std::size_t cut : {1u, 8u, 15u, 16u}) {
        // Keeps the unsigned subtraction below from wrapping. Of 23 sealed bytes, a cut of 1
        // leaves 22, read as 6 text bytes and a tag; a cut of 8 leaves 15, less than a tag.
        if (cut > sealed->size()) continue;
        auto opened = OpenAesGcm(key, nonce, sealed->substr(0, sealed->size() - cut));
        ASSERT_FALSE(opened.ok()) << "cut " << cut;
        EXPECT_EQ(opened.error().message, kAuthenticationFailed);
      }
      // The untouched text must still open, which shows that the refusals above came from the
      // changes and not from the key or nonce.
      auto opened = OpenAesGcm(key, nonce, *sealed);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(*opened, plaintext);
    }
  }
}

TEST(AesGcm, KeyOrNonceOfWrongLengthIsRefused) {
  const std::string nonce(kGcmNonceSize, 'n');
  // Both neighbours of 16 and the nearest ones of 32 catch a range check used in place of exact
  // sizes.
  for (std::size_t size : {0, 15, 17, 31, 33, 64}) {
    const std::string key(size, 'k');
    EXPECT_EQ(SealAesGcm(key, nonce, "{}").error().message,
              "invalid aes key size " + std::to_string(size));
    EXPECT_EQ(OpenAesGcm(key, nonce, std::string(20, 'x')).error().message,
              "invalid aes key size " + std::to_string(size));
  }
  const std::string key(32, 'k');
  for (std::size_t size : {0, 11, 13, 16}) {
    EXPECT_EQ(SealAesGcm(key, std::string(size, 'n'), "{}").error().message,
              "invalid nonce length " + std::to_string(size));
    // "short" is smaller than a tag as well, so this also fixes the order: the nonce length is
    // checked before the sealed text.
    EXPECT_EQ(OpenAesGcm(key, std::string(size, 'n'), "short").error().message,
              "invalid nonce length " + std::to_string(size));
  }
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(encoding::LowerHex(*Sha256("")),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(encoding::LowerHex(*Sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256File, MatchesTheDigestOfTheSameBytesAcrossReadPieces) {
  testkit::TempDir dir;
  std::string content;
  // Longer than several read pieces and not a multiple of one; every byte value, NUL included.
  for (int i = 0; content.size() < 200'003; ++i)
    content.push_back(static_cast<char>(i * 7 + i / 256));
  content.resize(200'003);
  // The "\r\n" case catches a file read in text mode, where newline translation would change the
  // digest.
  for (const std::string& text : {std::string(), std::string("abc\r\n"), content}) {
    const std::string path = dir.Write("file", text);
    auto from_file = Sha256File(path);
    ASSERT_TRUE(from_file.ok()) << from_file.error().message;
    EXPECT_EQ(*from_file, *Sha256(text)) << text.size() << " bytes";
  }
}

TEST(Sha256File, ErrorsNameTheOperationAndThePath) {
  testkit::TempDir dir;
  // The parent directory exists, so the error is file-not-found and not path-not-found.
  const std::string missing = dir.path() + "\\missing.txt";
  EXPECT_EQ(Sha256File(missing).error().message,
            "open " + missing + ": " + WindowsErrorText(ERROR_FILE_NOT_FOUND));
  // A directory has to open successfully and fail only at the read; otherwise the message would
  // begin with "open".
  EXPECT_EQ(Sha256File(dir.path()).error().message,
            "read " + dir.path() + ": " + WindowsErrorText(ERROR_INVALID_FUNCTION));
  // The explicit length keeps all four characters; without it the string would end at the NUL and
  // name a different path.
  const std::string with_nul = dir.path() + std::string("\\a\0b", 4);
  EXPECT_EQ(Sha256File(with_nul).error().message, "open " + with_nul + ": invalid argument");
}

TEST(RandomBytes, GivesRequestedCountAndFreshBytesEachCall) {
  auto first = RandomBytes(kGcmNonceSize);
  auto second = RandomBytes(kGcmNonceSize);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->size(), kGcmNonceSize);
  // Two equal 96-bit draws would mean a broken source (chance 2^-96 otherwise).
  EXPECT_NE(*first, *second);
  // Catches a buffer that was sized but never filled.
  EXPECT_NE(*first, std::string(kGcmNonceSize, '\0'));
  // Asking for zero bytes is a success with an empty string, not an error.
  EXPECT_EQ(RandomBytes(0)->size(), 0u);
}

}  // namespace
}  // namespace orvo::platform
