#include <gtest/gtest.h>

#include <string>

#include "encoding/hex.h"
#include "platform/crypto.h"
#include "testing/vectors.h"

namespace orvo::platform {
namespace {

using orvo::testkit::FromHex;

// Test cases 3, 9 and 15 of McGrew and Viega's published GCM test vectors: one 96-bit IV, no
// additional data, the same four-block plaintext.
struct GcmCase {
  const char* name;
  const char* key;
  const char* ciphertext;
  const char* tag;
};

constexpr char kGcmNonce[] = "cafebabefacedbaddecaf888";
constexpr char kGcmPlaintext[] =
    "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
    "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255";

const GcmCase kGcmCases[] = {
    {"case3_aes128", "feffe9928665731c6d6a8f9467308308",
     "42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
     "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985",
     "4d5c2af327cd64a62cf35abd2ba6fab4"},
    {"case9_aes192", "feffe9928665731c6d6a8f9467308308feffe9928665731c",
     "3980ca0b3c00e841eb06fac4872a2757859e1ceaa6efd984628593b40ca1e19c"
     "7d773d00c144c525ac619d18c84a3f4718e2448b2fe324d9ccda2710acade256",
     "9924a7c8587336bfb118024db8674a14"},
    {"case15_aes256", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
     "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
};

class GcmStandardCase : public testing::TestWithParam<GcmCase> {};

TEST_P(GcmStandardCase, SealGivesPublishedCiphertextFollowedByTag) {
  const GcmCase& c = GetParam();
  auto sealed = SealAesGcm(FromHex(c.key), FromHex(kGcmNonce), FromHex(kGcmPlaintext));
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  EXPECT_EQ(encoding::LowerHex(*sealed), std::string(c.ciphertext) + c.tag);
}

TEST_P(GcmStandardCase, OpenRecoversPlaintext) {
  const GcmCase& c = GetParam();
  auto opened =
      OpenAesGcm(FromHex(c.key), FromHex(kGcmNonce), FromHex(std::string(c.ciphertext) + c.tag));
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(encoding::LowerHex(*opened), kGcmPlaintext);
}

TEST_P(GcmStandardCase, OpenRefusesOneBitChangeOrOtherNonce) {
  const GcmCase& c = GetParam();
  const std::string key = FromHex(c.key);
  const std::string nonce = FromHex(kGcmNonce);
  const std::string sealed = FromHex(std::string(c.ciphertext) + c.tag);
  // One flipped bit in the first ciphertext byte, the last ciphertext byte and the tag.
  for (std::size_t at : {std::size_t{0}, sealed.size() - kGcmTagSize - 1, sealed.size() - 1}) {
    std::string changed = sealed;
    changed[at] = static_cast<char>(changed[at] ^ 0x01);
    auto opened = OpenAesGcm(key, nonce, changed);
    ASSERT_FALSE(opened.ok()) << "byte " << at;
    EXPECT_EQ(opened.error().message, "cipher: message authentication failed");
  }
  std::string other_nonce = nonce;
  other_nonce[11] = static_cast<char>(other_nonce[11] ^ 0x80);
  auto opened = OpenAesGcm(key, other_nonce, sealed);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "cipher: message authentication failed");
}

INSTANTIATE_TEST_SUITE_P(Published, GcmStandardCase, testing::ValuesIn(kGcmCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AesGcm, EmptyPlaintextSealsToTagAloneAndOpensAgain) {
  const std::string key = FromHex("feffe9928665731c6d6a8f9467308308");
  const std::string nonce = FromHex(kGcmNonce);
  auto sealed = SealAesGcm(key, nonce, "");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;
  EXPECT_EQ(sealed->size(), kGcmTagSize);
  auto opened = OpenAesGcm(key, nonce, *sealed);
  ASSERT_TRUE(opened.ok()) << opened.error().message;
  EXPECT_EQ(*opened, "");
}

TEST(AesGcm, SealedBytesShorterThanTagFailAuthentication) {
  const std::string key(16, 'k');
  const std::string nonce(kGcmNonceSize, 'n');
  for (std::size_t size : {0, 1, 15}) {
    auto opened = OpenAesGcm(key, nonce, std::string(size, 'x'));
    ASSERT_FALSE(opened.ok()) << size;
    EXPECT_EQ(opened.error().message, "cipher: message authentication failed");
  }
}

TEST(AesGcm, KeyOrNonceOfWrongLengthIsRefused) {
  const std::string nonce(kGcmNonceSize, 'n');
  for (std::size_t size : {0, 15, 17, 31, 33, 64}) {
    const std::string key(size, 'k');
    EXPECT_EQ(SealAesGcm(key, nonce, "{}").error().message,
              "invalid aes key size " + std::to_string(size));
    EXPECT_EQ(OpenAesGcm(key, nonce, std::string(20, 'x')).error().message,
              "invalid aes key size " + std::to_string(size));
  }
  const std::string key(32, 'k');
  for (std::size_t size : {0, 11, 13, 16}) {
    const std::string bad_nonce(size, 'n');
    EXPECT_EQ(SealAesGcm(key, bad_nonce, "{}").error().message,
              "invalid nonce length " + std::to_string(size));
    // The nonce is checked before the sealed bytes' length.
    EXPECT_EQ(OpenAesGcm(key, bad_nonce, "short").error().message,
              "invalid nonce length " + std::to_string(size));
  }
}

TEST(Sha256, KnownDigests) {
  struct Case {
    const char* input;
    const char* digest;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
  };
  for (const Case& c : cases) {
    auto digest = Sha256(c.input);
    ASSERT_TRUE(digest.ok()) << digest.error().message;
    EXPECT_EQ(encoding::LowerHex(*digest), c.digest) << '"' << c.input << '"';
  }
}

TEST(RandomBytes, GivesRequestedCountAndFreshBytesEachCall) {
  auto first = RandomBytes(kGcmNonceSize);
  auto second = RandomBytes(kGcmNonceSize);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_EQ(first->size(), kGcmNonceSize);
  EXPECT_EQ(second->size(), kGcmNonceSize);
  // Two equal 96-bit draws would mean a broken source (chance 2^-96 otherwise).
  EXPECT_NE(*first, *second);
  EXPECT_NE(*first, std::string(kGcmNonceSize, '\0'));
}

}  // namespace
}  // namespace orvo::platform
