#include "devserver/secrets.h"

#include <yaml-cpp/yaml.h>

#include "base/unicode.h"
#include "devserver/private_file.h"
#include "encoding/base64.h"
#include "encoding/hex.h"
#include "platform/crypto.h"
#include "platform/files.h"

namespace orvo::devserver {
namespace {

Result<std::string> RequiredText(const YAML::Node& document, const char* key) {
  const YAML::Node& node = document[key];
  if (!node.IsDefined() || node.IsNull()) return Error{std::string(key) + " is missing"};
  if (!node.IsScalar()) return Error{std::string(key) + " must be a text"};
  return node.Scalar();
}

bool IsHeaderSafe(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  return true;
}

}  // namespace

Result<Secrets> ParseSecrets(std::string_view text) {
  YAML::Node document;
  try {
    document = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Error{e.what()};
  }
  if (!document.IsMap()) return Error{"expected a mapping with agent_token and payload_key"};
  const YAML::Node& constant = document;
  auto token = RequiredText(constant, "agent_token");
  if (!token.ok()) return token.error();
  auto key = RequiredText(constant, "payload_key");
  if (!key.ok()) return key.error();
  if (!IsHeaderSafe(*token)) {
    return Error{"agent_token must be printable ASCII without blanks"};
  }
  if (unicode::TrimSpace(*key).empty()) return Error{"payload_key is empty"};
  return Secrets{std::move(*token), std::move(*key)};
}

Result<Secrets> LoadSecrets(const std::string& path) {
  if (auto private_file = CheckOwnerOnly(path); !private_file.ok()) return private_file.error();
  auto text = platform::ReadFile(path);
  if (!text.ok()) return text.error();
  auto secrets = ParseSecrets(*text);
  if (!secrets.ok()) return secrets.error().Wrap(path);
  return secrets;
}

Result<Secrets> MakeSecrets() {
  auto token = platform::RandomBytes(16);
  if (!token.ok()) return token.error();
  auto key = platform::RandomBytes(32);
  if (!key.ok()) return key.error();
  return Secrets{encoding::LowerHex(*token),
                 encoding::Base64Encode(*key, encoding::Base64Alphabet::kUrl,
                                        encoding::Base64Padding::kUnpadded)};
}

// Both texts are hexadecimal or URL-safe base64, so they need no escaping inside double
// quotes; the quotes keep YAML from reading a token such as 1234e5 as a number.
std::string SecretsText(const Secrets& secrets) {
  return "# orvo-devserver secrets: keep this file readable by its owner only (mode 0600).\n"
         "agent_token: \"" +
         secrets.agent_token + "\"\npayload_key: \"" + secrets.payload_key + "\"\n";
}

std::string AgentConfigSnippet(const Secrets& secrets, const std::string& server_url,
                               bool self_signed_tls) {
  std::string text =
      "# orvo-agent settings for the development server at " + server_url +
      "\n# (made by orvo-devserver --init; it holds the token and key, so keep it private)\n"
      "server_url: \"" +
      server_url + "\"\nagent_token: \"" + secrets.agent_token + "\"\npayload_key: \"" +
      secrets.payload_key + "\"\nencrypt_payload: true\n";
  if (self_signed_tls) {
    text +=
        "# The development server's certificate is self-signed and the agent cannot be given a\n"
        "# certificate file, so verification is off. Never copy this line to a real server.\n"
        "insecure_tls: true\n";
  }
  return text;
}

bool SecretsEqual(std::string_view expected, std::string_view given) {
  const auto expected_digest = platform::Sha256(expected);
  const auto given_digest = platform::Sha256(given);
  if (!expected_digest.ok() || !given_digest.ok()) return false;
  const std::string& a = *expected_digest;
  const std::string& b = *given_digest;
  if (a.size() != b.size()) return false;
  // Every byte is looked at whatever the earlier ones were.
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace orvo::devserver
