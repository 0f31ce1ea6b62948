#include "payloadcrypto/payloadcrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/unicode.h"
#include "encoding/answer.h"
#include "encoding/hex.h"
#include "testing/vectors.h"

namespace orvo::payloadcrypto {
namespace {

using nlohmann::json;
using orvo::testkit::FromHex;
using orvo::testkit::LoadVectors;

constexpr char kAuthFailed[] = "cipher: message authentication failed";
constexpr char kKey32[] = "-_9cEvFX-h1KmbFzG9X4CPsfOecRnjMcyYWcIIZMPdM";

std::string CaseTrace(const json& c) {
  return "case " + std::to_string(c.at("id").get<int>()) + ": " + c.at("name").get<std::string>();
}

Envelope EnvelopeFrom(const json& members) {
  Envelope envelope;
  for (const auto& [key, value] : members.items()) envelope[key] = value.get<std::string>();
  return envelope;
}

// The kinds of failure the envelope distinguishes, told apart by their texts.
std::string ErrorKind(const std::string& message) {
  if (message == "payload_key is empty") return "key";
  if (message.starts_with("unsupported payload version: ")) return "version";
  if (message.starts_with("illegal base64 data at input byte ")) return "base64";
  if (message.starts_with("invalid nonce length ")) return "nonce_length";
  if (message == kAuthFailed) return "auth";
  return "json";
}

// Every number of an opened answer is a double, as a generic JSON object holds them.
void ExpectNumbersAreDoubles(const json& value, const std::string& where) {
  if (value.is_number()) {
    EXPECT_TRUE(value.is_number_float()) << where << " holds " << value.dump();
  }
  if (value.is_structured()) {
    for (const auto& [key, member] : value.items()) {
      ExpectNumbersAreDoubles(member, where + "/" + key);
    }
  }
}

const char* StepName(KeyStep step) {
  switch (step) {
    case KeyStep::kUrlPadded:
      return "url_padded";
    case KeyStep::kUrlRaw:
      return "url_raw";
    case KeyStep::kRawText:
      return "raw_text";
  }
  return "?";
}

TEST(DecodeKey, MatchesEveryVector) {
  const json vectors = LoadVectors("decode_key.json");
  ASSERT_FALSE(vectors.at("cases").empty());
  for (const json& c : vectors.at("cases")) {
    SCOPED_TRACE(CaseTrace(c));
    const std::string key_text = FromHex(c.at("key_text_hex").get<std::string>());
    auto derived = deriveKey(key_text);
    auto key = decodeKey(key_text);
    if (!c.at("ok").get<bool>()) {
      ASSERT_FALSE(derived.ok());
      ASSERT_FALSE(key.ok());
      EXPECT_EQ(derived.error().message, c.at("error").get<std::string>());
      EXPECT_EQ(key.error().message, c.at("error").get<std::string>());
      continue;
    }
    // decodeKey and padB64 first trim Unicode white space from both ends, as Go's
    // strings.TrimSpace does.
    ASSERT_EQ(unicode::TrimSpace(key_text), c.at("trimmed").get<std::string>());
    EXPECT_EQ(padB64(key_text), c.at("padded").get<std::string>());
    ASSERT_TRUE(derived.ok()) << derived.error().message;
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_STREQ(StepName(derived->step), c.at("step").get<std::string>().c_str());
    EXPECT_EQ(derived->hashed, c.at("key_source").get<std::string>() == "sha256_of_trimmed_text");
    EXPECT_EQ(encoding::LowerHex(derived->key), c.at("key_hex").get<std::string>());
    EXPECT_EQ(encoding::LowerHex(*key), c.at("key_hex").get<std::string>());
  }
}

TEST(PadB64, PadsToMultipleOfFourAfterTrimmingWithoutCheckingAlphabet) {
  const struct {
    const char* text;
    const char* padded;
  } cases[] = {
      {"", ""},         {"a", "a==="},        {"ab", "ab=="}, {"abc", "abc="},
      {"abcd", "abcd"}, {" \tab \n", "ab=="}, {"!?", "!?=="}, {"a=", "a==="},
  };
  for (const auto& c : cases) EXPECT_EQ(padB64(c.text), c.padded) << '"' << c.text << '"';
}

TEST(EncryptJSON, SealVectorsWithTheirFixedNonces) {
  const json vectors = LoadVectors("envelope.json");
  int seal_cases = 0;
  for (const json& c : vectors.at("cases")) {
    if (c.at("op") != "seal") continue;
    ++seal_cases;
    SCOPED_TRACE(CaseTrace(c));
    const std::string key_text = c.at("key_text").get<std::string>();
    const std::string plaintext = c.at("plaintext").get<std::string>();
    auto key = decodeKey(key_text);
    ASSERT_TRUE(key.ok()) << key.error().message;
    EXPECT_EQ(encoding::LowerHex(*key), c.at("key_hex").get<std::string>());

    auto envelope =
        encryptWithNonce(key_text, plaintext, FromHex(c.at("nonce_hex").get<std::string>()));
    ASSERT_TRUE(envelope.ok()) << envelope.error().message;
    EXPECT_EQ(*envelope, EnvelopeFrom(c.at("envelope")));
    EXPECT_EQ(EnvelopeText(*envelope), c.at("envelope_json").get<std::string>());

    // Opening gives what the answer reader makes of the sealed text, object or error alike.
    auto opened = DecryptJSON(key_text, *envelope);
    auto expected = encoding::ReadAnswer(plaintext);
    ASSERT_EQ(opened.ok(), expected.ok());
    if (expected.ok()) {
      EXPECT_EQ(*opened, *expected);
    } else {
      EXPECT_EQ(opened.error().message, expected.error().message);
    }
  }
  EXPECT_GT(seal_cases, 0);
}

TEST(DecryptJSON, OpenVectorsGiveTheObjectOrTheErrorInCheckOrder) {
  const json vectors = LoadVectors("envelope.json");
  int open_cases = 0;
  for (const json& c : vectors.at("cases")) {
    if (c.at("op") != "open") continue;
    ++open_cases;
    SCOPED_TRACE(CaseTrace(c));
    auto opened = DecryptJSON(FromHex(c.at("key_text_hex").get<std::string>()),
                              EnvelopeFrom(c.at("envelope")));
    if (c.at("ok").get<bool>()) {
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(*opened, c.at("result")) << opened->dump();
      ExpectNumbersAreDoubles(*opened, "");
      continue;
    }
    ASSERT_FALSE(opened.ok()) << opened->dump();
    const std::string& message = opened.error().message;
    if (c.at("error_text_exact").get<bool>()) {
      EXPECT_EQ(message, c.at("error").get<std::string>());
    } else {
      std::string kind = c.at("error_kind").get<std::string>();
      if (kind.starts_with("base64")) kind = "base64";
      EXPECT_EQ(ErrorKind(message), kind) << message;
    }
  }
  EXPECT_GT(open_cases, 0);
}

TEST(EncryptJSON, FreshNonceForEverySealOfTheSameValue) {
  const std::string body = R"({"hostname":"h","metrics":[]})";
  auto first = EncryptJSON(kKey32, body);
  auto second = EncryptJSON(kKey32, body);
  ASSERT_TRUE(first.ok()) << first.error().message;
  ASSERT_TRUE(second.ok()) << second.error().message;
  EXPECT_NE((*first)["n"], (*second)["n"]);
  EXPECT_NE((*first)["c"], (*second)["c"]);
  for (const Envelope* envelope : {&*first, &*second}) {
    EXPECT_EQ(envelope->size(), 3u);
    EXPECT_EQ(envelope->at("v"), "v1");
    EXPECT_EQ(envelope->at("n").size(), 16u);  // 12 bytes, unpadded
    // The JSON text plus the 16-byte tag, unpadded: ceil((29 + 16) * 4 / 3) characters.
    EXPECT_EQ(envelope->at("c").size(), 60u);
    auto opened = DecryptJSON(kKey32, *envelope);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, json::parse(body));
  }
}

TEST(EncryptJSON, RoundTripsWithEachKeyFormAndRefusesOtherKeys) {
  const std::string key24 = "-_91VzNAqR1xU22INTSmT8Fg-W0CsbjP";  // 32 characters: 24 bytes
  std::vector<std::string> key_forms = {
      kKey32,                              // 43 URL-safe characters: 32 bytes
      std::string(kKey32) + "=",           // the same with its padding
      key24,                               //
      "correct horse battery staple 32b",  // 32-byte passphrase with blanks: raw bytes
      "short",                             // SHA-256 of the text
  };
  const std::string body = R"({"a":[1,"x",true,null],"b":{"c":-0.5}})";
  if (const auto sealed = EncryptJSON(key24, body); !sealed.ok()) {
    // Wine's CNG makes 24-byte keys but refuses them for GCM (the platform's crypto tests show
    // how that fails); on Linux and on Windows itself they seal.
    std::cout << "24-byte keys left out: " << sealed.error().message << "\n";
    std::erase(key_forms, key24);
  }
  for (const std::string& key_text : key_forms) {
    SCOPED_TRACE(key_text);
    auto envelope = EncryptJSON(key_text, body);
    ASSERT_TRUE(envelope.ok()) << envelope.error().message;
    auto opened = DecryptJSON(key_text, *envelope);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, json::parse(body));
    // Surrounding white space in the configured text does not change the key.
    auto spaced = DecryptJSON("  " + key_text + "\n", *envelope);
    ASSERT_TRUE(spaced.ok()) << spaced.error().message;

    for (const std::string& other : key_forms) {
      if (*decodeKey(other) == *decodeKey(key_text)) continue;
      auto refused = DecryptJSON(other, *envelope);
      ASSERT_FALSE(refused.ok()) << other;
      EXPECT_EQ(refused.error().message, kAuthFailed) << other;
    }
  }
  // The 43-character text and its padded form are the same key.
  auto envelope = EncryptJSON(kKey32, body);
  ASSERT_TRUE(envelope.ok());
  EXPECT_TRUE(DecryptJSON(std::string(kKey32) + "=", *envelope).ok());
}

TEST(EncryptJSON, KeyOfOnlyWhiteSpaceFailsBeforeSealing) {
  for (const char* key_text : {"", "   ", "\t\r\n"}) {
    auto envelope = EncryptJSON(key_text, "{}");
    ASSERT_FALSE(envelope.ok());
    EXPECT_EQ(envelope.error().message, "payload_key is empty");
  }
}

// Failures the shared vectors do not show: a missing "v", and a short "c" with a good nonce.
TEST(DecryptJSON, MissingVersionAndShortSealedBytes) {
  auto sealed = encryptWithNonce(kKey32, "{}", FromHex("000102030405060708090a0b"));
  ASSERT_TRUE(sealed.ok()) << sealed.error().message;

  Envelope without_version = *sealed;
  without_version.erase("v");
  auto opened = DecryptJSON(kKey32, without_version);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, "unsupported payload version: ");

  // 15 bytes ("c" of 20 characters): one byte short of a tag.
  Envelope truncated = *sealed;
  truncated["c"] = truncated["c"].substr(0, 20);
  opened = DecryptJSON(kKey32, truncated);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message, kAuthFailed);
}

// The envelope keeps one key object: every message must start afresh under its own nonce,
// whatever was sealed or opened before it. One key object per key seals that key's vectors
// forwards, then backwards, into one kept buffer, and opens each right after sealing it.
TEST(AesGcmKey, SealsAndOpensEachVectorOfItsKeyAsAloneWhateverCameBefore) {
  const json vectors = LoadVectors("envelope.json");
  std::map<std::string, std::vector<const json*>> by_key;
  for (const json& c : vectors.at("cases")) {
    if (c.at("op") == "seal") by_key[c.at("key_hex").get<std::string>()].push_back(&c);
  }
  std::size_t most_for_one_key = 0;
  for (auto& [key_hex, cases] : by_key) {
    most_for_one_key = std::max(most_for_one_key, cases.size());
    auto key = platform::AesGcmKey::ForKey(FromHex(key_hex));
    ASSERT_TRUE(key.ok()) << key.error().message;
    std::vector<const json*> order = cases;
    order.insert(order.end(), cases.rbegin(), cases.rend());
    std::string sealed = "left over";
    for (const json* c : order) {
      SCOPED_TRACE(CaseTrace(*c));
      const std::string nonce = FromHex(c->at("nonce_hex").get<std::string>());
      const std::string plaintext = c->at("plaintext").get<std::string>();
      const auto done = key->SealInto(nonce, plaintext, sealed);
      ASSERT_TRUE(done.ok()) << done.error().message;
      EXPECT_EQ(encoding::LowerHex(sealed), c->at("sealed_hex").get<std::string>());
      auto opened = key->Open(nonce, sealed);
      ASSERT_TRUE(opened.ok()) << opened.error().message;
      EXPECT_EQ(*opened, plaintext);
    }
  }
  // The fixture must hold a key with several messages for the order to matter.
  EXPECT_GE(most_for_one_key, 3u);
}

// The codec keeps its key and buffers from call to call: one codec per key opens every vector
// in turn, each case right after the others, and must answer as the stateless DecryptJSON does.
TEST(EnvelopeCodec, OpensEveryVectorAsDecryptJSONDoesOneCaseAfterAnother) {
  const json vectors = LoadVectors("envelope.json");
  std::map<std::string, std::unique_ptr<EnvelopeCodec>> codecs;  // by key text
  int open_cases = 0;
  for (const json& c : vectors.at("cases")) {
    if (c.at("op") != "open") continue;
    ++open_cases;
    SCOPED_TRACE(CaseTrace(c));
    const std::string key_text = FromHex(c.at("key_text_hex").get<std::string>());
    auto& codec = codecs[key_text];
    if (!codec) codec = std::make_unique<EnvelopeCodec>(key_text);
    const Envelope envelope = EnvelopeFrom(c.at("envelope"));
    auto member = [&](const char* key) {
      const auto it = envelope.find(key);
      return it == envelope.end() ? std::string() : it->second;
    };
    auto plaintext = codec->Open(member("v"), member("n"), member("c"));
    auto expected = DecryptJSON(key_text, envelope);
    if (!plaintext.ok()) {
      ASSERT_FALSE(expected.ok()) << plaintext.error().message;
      EXPECT_EQ(plaintext.error().message, expected.error().message);
      continue;
    }
    // DecryptJSON fails after opening only on the JSON.
    auto read = encoding::ReadAnswer(*plaintext);
    ASSERT_EQ(read.ok(), expected.ok());
    if (read.ok()) {
      EXPECT_EQ(*read, *expected);
    } else {
      EXPECT_EQ(read.error().message, expected.error().message);
    }
  }
  EXPECT_GT(open_cases, 0);
}

TEST(EnvelopeCodec, SealsInEnvelopeTextFormWhatDecryptJSONOpens) {
  EnvelopeCodec codec(kKey32);
  std::string text = "left over from the last body";
  // A large body first, then a small one into the same buffer.
  for (const std::string& body :
       {R"({"a":")" + std::string(100'000, 'x') + R"("})", std::string(R"({"a":1})")}) {
    ASSERT_TRUE(codec.SealText(body, text).ok());
    auto members = encoding::ReadAnswer(text);
    ASSERT_TRUE(members.ok()) << members.error().message;
    Envelope envelope;
    for (const auto& [key, value] : members->items()) envelope[key] = value.get<std::string>();
    EXPECT_EQ(text, EnvelopeText(envelope));
    auto opened = DecryptJSON(kKey32, envelope);
    ASSERT_TRUE(opened.ok()) << opened.error().message;
    EXPECT_EQ(*opened, json::parse(body));
  }
  // A key of only white space fails as EncryptJSON does, before anything is sealed.
  EnvelopeCodec blank("  \t");
  auto refused = blank.SealText("{}", text);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, EncryptJSON("  \t", "{}").error().message);
}

}  // namespace
}  // namespace orvo::payloadcrypto
