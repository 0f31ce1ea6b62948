#include "payloadcrypto/payloadcrypto.h"

#include "base/kept_buffer.h"
#include "base/unicode.h"
#include "encoding/answer.h"
#include "encoding/base64.h"
#include "encoding/directives.h"
#include "platform/crypto.h"

namespace orvo::payloadcrypto {
namespace {

using encoding::Base64Alphabet;
using encoding::Base64Padding;

std::string_view Member(const Envelope& envelope, const char* key) {
  const auto it = envelope.find(key);
  return it == envelope.end() ? std::string_view() : std::string_view(it->second);
}

Result<std::string> DecodeMember(std::string_view text) {
  return encoding::Base64Decode(padB64(text), Base64Alphabet::kUrl, Base64Padding::kPadded);
}

bool IsAesKeySize(std::size_t size) {
  return size == 16 || size == 24 || size == 32;
}

Result<Envelope> SealEnvelope(std::string_view key, std::string_view json_text,
                              std::string_view nonce) {
  auto sealed = platform::SealAesGcm(key, nonce, json_text);
  if (!sealed.ok()) return sealed.error();
  return Envelope{
      {"v", std::string(kEnvelopeVersion)},
      {"n", encoding::Base64Encode(nonce, Base64Alphabet::kUrl, Base64Padding::kUnpadded)},
      {"c", encoding::Base64Encode(*sealed, Base64Alphabet::kUrl, Base64Padding::kUnpadded)},
  };
}

// The plaintext of an envelope, after the checks in their order.
Result<std::string> Open(std::string_view key_text, const Envelope& envelope) {
  auto key = decodeKey(key_text);
  if (!key.ok()) return key.error();

  const std::string_view version = Member(envelope, "v");
  if (version != kEnvelopeVersion) {
    return Error{"unsupported payload version: " + std::string(version)};
  }
  auto nonce = DecodeMember(Member(envelope, "n"));
  if (!nonce.ok()) return nonce.error();
  auto sealed = DecodeMember(Member(envelope, "c"));
  if (!sealed.ok()) return sealed.error();

  // Checks the nonce length before the tag, and fails a short "c" as an authentication failure.
  return platform::OpenAesGcm(*key, *nonce, *sealed);
}

// padB64 written over `out`.
void AssignPadded(std::string& out, std::string_view text) {
  const std::string_view trimmed = unicode::TrimSpace(text);
  out.assign(trimmed);
  if (const std::size_t remainder = out.size() % 4; remainder != 0) {
    out.append(4 - remainder, '=');
  }
}

}  // namespace

std::string padB64(std::string_view text) {
  std::string padded;
  AssignPadded(padded, text);
  return padded;
}

Result<DerivedKey> deriveKey(std::string_view key_text) {
  const std::string_view trimmed = unicode::TrimSpace(key_text);
  if (trimmed.empty()) return Error{"payload_key is empty"};

  DerivedKey derived;
  if (auto padded =
          encoding::Base64Decode(padB64(trimmed), Base64Alphabet::kUrl, Base64Padding::kPadded);
      padded.ok()) {
    derived.key = std::move(padded).value();
    derived.step = KeyStep::kUrlPadded;
  } else if (auto raw =
                 encoding::Base64Decode(trimmed, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
             raw.ok()) {
    derived.key = std::move(raw).value();
    derived.step = KeyStep::kUrlRaw;
  } else {
    derived.key.assign(trimmed);
    derived.step = KeyStep::kRawText;
  }
  if (IsAesKeySize(derived.key.size())) return derived;

  // Hash the text as written, not the decoded bytes, so that both sides agree on any text.
  auto digest = platform::Sha256(trimmed);
  if (!digest.ok()) return digest.error();
  derived.key = std::move(digest).value();
  derived.hashed = true;
  return derived;
}

Result<std::string> decodeKey(std::string_view key_text) {
  auto derived = deriveKey(key_text);
  if (!derived.ok()) return derived.error();
  return std::move(derived->key);
}

Result<Envelope> encryptWithNonce(std::string_view key_text, std::string_view json_text,
                                  std::string_view nonce) {
  auto key = decodeKey(key_text);
  if (!key.ok()) return key.error();
  return SealEnvelope(*key, json_text, nonce);
}

Result<Envelope> EncryptJSON(std::string_view key_text, std::string_view json_text) {
  auto key = decodeKey(key_text);
  if (!key.ok()) return key.error();
  auto nonce = platform::RandomBytes(platform::kGcmNonceSize);
  if (!nonce.ok()) return nonce.error();
  return SealEnvelope(*key, json_text, *nonce);
}

Result<nlohmann::json> DecryptJSON(std::string_view key_text, const Envelope& envelope) {
  auto plaintext = Open(key_text, envelope);
  if (!plaintext.ok()) return plaintext.error();
  return encoding::ReadAnswer(*plaintext);
}

Result<nlohmann::json> DecryptDirectives(std::string_view key_text, const Envelope& envelope) {
  auto plaintext = Open(key_text, envelope);
  if (!plaintext.ok()) return plaintext.error();
  return encoding::ReadDirectives(*plaintext);
}

namespace {

Result<platform::AesGcmKey> KeyFor(std::string_view key_text) {
  auto key = decodeKey(key_text);
  if (!key.ok()) return key.error();
  return platform::AesGcmKey::ForKey(*key);
}

}  // namespace

EnvelopeCodec::EnvelopeCodec(std::string_view key_text) : key_(KeyFor(key_text)) {}

Result<void> EnvelopeCodec::SealText(std::string_view json_text, std::string& out) {
  if (!key_.ok()) return key_.error();
  auto nonce = platform::RandomBytes(platform::kGcmNonceSize);
  if (!nonce.ok()) return nonce.error();
  // Sealed into the kept buffer the opening side also uses: one call at a time has it.
  auto sealed = key_->SealInto(*nonce, json_text, sealed_);
  if (!sealed.ok()) {
    GiveBackIfLarge(sealed_);
    return sealed.error();
  }
  // EnvelopeText's members, in its order, each encoded straight into place.
  out.clear();
  out.reserve((sealed_.size() + 2) / 3 * 4 + (nonce->size() + 2) / 3 * 4 + kEnvelopeVersion.size() +
              22);
  out.append(R"({"c":")");
  encoding::AppendBase64(out, sealed_, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  out.append(R"(","n":")");
  encoding::AppendBase64(out, *nonce, Base64Alphabet::kUrl, Base64Padding::kUnpadded);
  out.append(R"(","v":")").append(kEnvelopeVersion).append(R"("})");
  GiveBackIfLarge(sealed_);
  return {};
}

Result<void> EnvelopeCodec::DecodeMember(std::string_view text, std::string& out) {
  AssignPadded(padded_, text);
  return encoding::Base64DecodeInto(out, padded_, Base64Alphabet::kUrl, Base64Padding::kPadded);
}

Result<std::string> EnvelopeCodec::Open(std::string_view version, std::string_view nonce,
                                        std::string_view sealed) {
  if (!key_.ok()) return key_.error();
  if (version != kEnvelopeVersion) {
    return Error{"unsupported payload version: " + std::string(version)};
  }
  auto opened = [&]() -> Result<std::string> {
    if (auto decoded = DecodeMember(nonce, nonce_); !decoded.ok()) return decoded.error();
    if (auto decoded = DecodeMember(sealed, sealed_); !decoded.ok()) return decoded.error();
    return key_->Open(nonce_, sealed_);
  }();
  GiveBackIfLarge(padded_);
  GiveBackIfLarge(nonce_);
  GiveBackIfLarge(sealed_);
  return opened;
}

std::string EnvelopeText(const Envelope& envelope) {
  const std::string_view c = Member(envelope, "c");
  const std::string_view n = Member(envelope, "n");
  const std::string_view v = Member(envelope, "v");
  std::string text;
  text.reserve(c.size() + n.size() + v.size() + 22);
  text.append(R"({"c":")").append(c);
  text.append(R"(","n":")").append(n);
  text.append(R"(","v":")").append(v);
  text.append(R"("})");
  return text;
}

}  // namespace orvo::payloadcrypto
