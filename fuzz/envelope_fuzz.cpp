// DecryptJSON on arbitrary envelopes and keys: the checks run in their fixed order (key,
// version, "n", "c", nonce length, tag, JSON) and only a sealed envelope opens; what this
// build seals under any key text opens to exactly what the answer reader makes of the
// plaintext, and a changed bit or another key never opens.
//
// Input parts (separated by 0x1e): key text, "v", "n", "c", plaintext. Members beyond the
// parts given are absent from the envelope.
#include <string>

#include "encoding/answer.h"
#include "encoding/base64.h"
#include "encoding/values.h"
#include "fuzz_support.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/crypto.h"

namespace {

using orvo::Error;
using orvo::Result;
using orvo::encoding::Base64Alphabet;
using orvo::encoding::Base64Decode;
using orvo::encoding::Base64Encode;
using orvo::encoding::Base64Padding;
using orvo::payloadcrypto::DecryptJSON;
using orvo::payloadcrypto::Envelope;

constexpr std::string_view kAuthFailed = "cipher: message authentication failed";

// The outcome DecryptJSON must have, worked out check by check from the pieces it is made of.
Result<nlohmann::json> ExpectedOutcome(std::string_view key_text, const Envelope& envelope) {
  const auto key = orvo::payloadcrypto::decodeKey(key_text);
  if (!key.ok()) return key.error();
  const auto member = [&](const char* name) {
    const auto it = envelope.find(name);
    return it == envelope.end() ? std::string() : it->second;
  };
  if (member("v") != "v1") return Error{"unsupported payload version: " + member("v")};
  const auto decode = [](const std::string& text) {
    return Base64Decode(orvo::payloadcrypto::padB64(text), Base64Alphabet::kUrl,
                        Base64Padding::kPadded);
  };
  const auto nonce = decode(member("n"));
  if (!nonce.ok()) return nonce.error();
  const auto sealed = decode(member("c"));
  if (!sealed.ok()) return sealed.error();
  if (nonce->size() != 12) return Error{"invalid nonce length " + std::to_string(nonce->size())};
  // Only an envelope sealed under this key opens (the corpus holds some); then the plaintext
  // is read as an answer.
  const auto plaintext = orvo::platform::OpenAesGcm(*key, *nonce, *sealed);
  if (!plaintext.ok()) return plaintext.error();
  return orvo::encoding::ReadAnswer(*plaintext);
}

void CheckKeyDerivation(std::string_view key_text) {
  const auto derived = orvo::payloadcrypto::deriveKey(key_text);
  if (!derived.ok()) {
    FUZZ_CHECK(derived.error().message == "payload_key is empty", derived.error().message);
    return;
  }
  const std::size_t size = derived->key.size();
  FUZZ_CHECK(size == 16 || size == 24 || size == 32, std::to_string(size));
  if (derived->hashed) FUZZ_CHECK(size == 32, std::to_string(size));
}

// Seals the plaintext under the key with a nonce taken from the input and opens it again.
void CheckRoundTrip(std::string_view key_text, std::string_view nonce_seed,
                    std::string_view plaintext) {
  if (!orvo::payloadcrypto::decodeKey(key_text).ok()) return;
  std::string nonce(nonce_seed.substr(0, 12));
  nonce.resize(12, '\0');
  const auto sealed = orvo::payloadcrypto::encryptWithNonce(key_text, plaintext, nonce);
  FUZZ_CHECK(sealed.ok(), sealed.error().message);

  // The envelope's text reads back to the same members.
  const auto text = orvo::encoding::ReadAnswer(orvo::payloadcrypto::EnvelopeText(*sealed));
  FUZZ_CHECK(text.ok(), text.error().message);
  for (const char* name : {"v", "n", "c"}) {
    FUZZ_CHECK(orvo::encoding::strVal(*text, name) == sealed->at(name), name);
  }

  const auto opened = DecryptJSON(key_text, *sealed);
  const auto read = orvo::encoding::ReadAnswer(plaintext);
  FUZZ_CHECK(opened.ok() == read.ok(), opened.ok() ? read.error().message : opened.error().message);
  if (opened.ok()) {
    FUZZ_CHECK(*opened == *read, opened->dump());
  } else {
    FUZZ_CHECK(opened.error().message == read.error().message, opened.error().message);
  }

  // One changed bit anywhere in "c" and the tag no longer verifies.
  auto bytes = Base64Decode(sealed->at("c"), Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  FUZZ_CHECK(bytes.ok() && bytes->size() == plaintext.size() + 16, "sealed size");
  const std::size_t at =
      (static_cast<unsigned char>(nonce[0]) * 131u + nonce.size()) % bytes->size();
  (*bytes)[at] = static_cast<char>((*bytes)[at] ^ (1 << (nonce[1] & 7)));
  Envelope tampered = *sealed;
  tampered["c"] = Base64Encode(*bytes, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  const auto forged = DecryptJSON(key_text, tampered);
  FUZZ_CHECK(!forged.ok() && forged.error().message == kAuthFailed, "a changed bit opened");

  // Another key (one that derives to different bytes) never opens it.
  const std::string other_key = std::string(key_text) + "x";
  if (orvo::payloadcrypto::decodeKey(other_key).value() !=
      orvo::payloadcrypto::decodeKey(key_text).value()) {
    const auto wrong = DecryptJSON(other_key, *sealed);
    FUZZ_CHECK(!wrong.ok() && wrong.error().message == kAuthFailed, "another key opened");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parts = orvo::fuzz::SplitParts(orvo::fuzz::AsText(data, size), 5);
  const std::string_view key_text = parts[0];
  Envelope envelope;
  const char* names[] = {"v", "n", "c"};
  for (std::size_t i = 0; i < 3 && i + 1 < parts.size(); ++i) {
    envelope[names[i]] = std::string(parts[i + 1]);
  }

  CheckKeyDerivation(key_text);

  const auto opened = DecryptJSON(key_text, envelope);
  const auto expected = ExpectedOutcome(key_text, envelope);
  FUZZ_CHECK(opened.ok() == expected.ok(),
             opened.ok() ? "opened; expected " + expected.error().message : opened.error().message);
  if (opened.ok()) {
    FUZZ_CHECK(opened->is_object() && *opened == *expected, opened->dump());
  } else {
    FUZZ_CHECK(opened.error().message == expected.error().message, opened.error().message);
  }

  CheckRoundTrip(key_text, orvo::fuzz::PartOrEmpty(parts, 2), orvo::fuzz::PartOrEmpty(parts, 4));
  return 0;
}
