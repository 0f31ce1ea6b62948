// The envelope against a peer written apart from our code (Python's cryptography package):
// what we seal, it opens; what it seals, we open.
#include <cstdio>
#include <fstream>

#include <gtest/gtest.h>

#include "payloadcrypto/payloadcrypto.h"
#include "testing/temp_dir.h"

namespace orvo::testkit {
namespace {

// Runs the peer with input from a file; the peer's standard output, or nullopt on failure.
std::optional<std::string> RunPeer(const std::string& mode, const std::string& key,
                                   const std::string& input) {
  TempDir dir;
  const std::string in = dir.Write("in", input);
  const std::string command = "/usr/bin/python3 '" ORVO_TESTS_DIR "/envelope_peer.py' " + mode +
                              " '" + key + "' < '" + in + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

const char* const kKeys[] = {
    "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA",  // 43 URL-safe characters: 32 bytes
    "AAECAwQFBgcICQoLDA0ODw==",                     // padded: 16 bytes
    "correct horse battery staple ok",              // 31 bytes of text: hashed
    "exactly sixteen!",                             // not base64, 16 bytes: used as is
    "short",                                        // hashed
};

TEST(EnvelopePeer, ThePeerOpensWhatWeSeal) {
  const std::string body = R"({"hostname":"web\u003c1\u003e","metrics":[{"key":"a","value":1.5}]})";
  for (const char* key : kKeys) {
    auto sealed = payloadcrypto::EncryptJSON(key, body);
    ASSERT_TRUE(sealed.ok()) << sealed.error().message;
    const auto opened = RunPeer("open", key, payloadcrypto::EnvelopeText(*sealed));
    ASSERT_TRUE(opened.has_value()) << key;
    EXPECT_EQ(*opened, body) << key;
  }
}

TEST(EnvelopePeer, WeOpenWhatThePeerSeals) {
  for (const char* key : kKeys) {
    const auto envelope_text = RunPeer("seal", key, R"({"poll_interval_sec":30,"x":"é"})");
    ASSERT_TRUE(envelope_text.has_value()) << key;
    const auto envelope = nlohmann::json::parse(*envelope_text);
    const payloadcrypto::Envelope map{
        {"v", envelope["v"]}, {"n", envelope["n"]}, {"c", envelope["c"]}};
    auto opened = payloadcrypto::DecryptJSON(key, map);
    ASSERT_TRUE(opened.ok()) << key << ": " << opened.error().message;
    EXPECT_EQ((*opened)["poll_interval_sec"].get<double>(), 30.0) << key;
    EXPECT_EQ((*opened)["x"].get<std::string>(), "é") << key;
    // A different key does not open it.
    EXPECT_FALSE(payloadcrypto::DecryptJSON(std::string(key) + "x", map).ok()) << key;
  }
}

}  // namespace
}  // namespace orvo::testkit
