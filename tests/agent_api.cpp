#include "agent_api.h"

#include <gtest/gtest.h>

#include "encoding/base64.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/crypto.h"

namespace orvo::testkit {

std::string AnswerBody(const std::string& key, const std::string& directives) {
  if (key.empty()) return directives;
  auto sealed = payloadcrypto::EncryptJSON(key, directives);
  EXPECT_TRUE(sealed.ok()) << sealed.error().message;
  return sealed.ok() ? payloadcrypto::EnvelopeText(*sealed) : directives;
}

void ServeAgentApi(LoopbackServer& server, const std::string& key, DirectivesFor directives_for) {
  auto handler = [key, directives_for](const RecordedRequest& request) {
    LoopbackAnswer answer;
    answer.content_type = "application/json";
    answer.body = AnswerBody(key, directives_for(request));
    return answer;
  };
  server.Handle("GET", "/api/monitoring/agent/config", handler);
  server.Handle("POST", "/api/monitoring/agent/push", handler);
  server.Handle("POST", "/api/monitoring/agent/scripts-sync", handler);
}

nlohmann::json OpenBody(const RecordedRequest& request, const std::string& key) {
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  EXPECT_FALSE(body.is_discarded()) << request.body;
  if (key.empty() || body.is_discarded()) return body.is_discarded() ? nlohmann::json() : body;
  auto opened = payloadcrypto::DecryptJSON(
      key, {{"v", body.value("v", "")}, {"n", body.value("n", "")}, {"c", body.value("c", "")}});
  EXPECT_TRUE(opened.ok()) << opened.error().message;
  return opened.ok() ? *opened : nlohmann::json();
}

std::string OpenBodyText(const RecordedRequest& request, const std::string& key) {
  if (key.empty()) return request.body;
  const auto body = nlohmann::json::parse(request.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    ADD_FAILURE() << "not an envelope: " << request.body;
    return "";
  }
  using encoding::Base64Alphabet;
  using encoding::Base64Padding;
  auto aes_key = payloadcrypto::decodeKey(key);
  auto nonce = encoding::Base64Decode(payloadcrypto::padB64(body.value("n", "")),
                                      Base64Alphabet::kUrl, Base64Padding::kPadded);
  auto sealed = encoding::Base64Decode(payloadcrypto::padB64(body.value("c", "")),
                                       Base64Alphabet::kUrl, Base64Padding::kPadded);
  if (!aes_key.ok() || !nonce.ok() || !sealed.ok()) {
    ADD_FAILURE() << "envelope cannot be decoded: " << request.body;
    return "";
  }
  auto plain = platform::OpenAesGcm(*aes_key, *nonce, *sealed);
  if (!plain.ok()) {
    ADD_FAILURE() << plain.error().message;
    return "";
  }
  return *plain;
}

}  // namespace orvo::testkit
