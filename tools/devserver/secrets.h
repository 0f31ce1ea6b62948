// The server's agent token and payload key: kept in a file only its owner may read, made
// fresh by --init together with the agent settings that match them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace orvo::devserver {

struct Secrets {
  std::string agent_token;
  std::string payload_key;
};

// Reads the YAML mapping with "agent_token" and "payload_key". The token must be printable
// ASCII without blanks (it travels in a header) and the key must not be blank.
Result<Secrets> ParseSecrets(std::string_view text);

// Refuses a file that group or others may read or write, then reads and parses it.
Result<Secrets> LoadSecrets(const std::string& path);

// A random 128-bit token in hexadecimal and a random 256-bit key in unpadded URL-safe base64
// (the form the envelope uses as its key bytes directly).
Result<Secrets> MakeSecrets();

// The secrets file's text.
std::string SecretsText(const Secrets& secrets);

// The agent configuration lines that point an agent at the server at server_url with these
// secrets. With self_signed_tls the agent is told not to verify the certificate: it has no
// setting for a certificate file of its own.
std::string AgentConfigSnippet(const Secrets& secrets, const std::string& server_url,
                               bool self_signed_tls);

// Whether given equals expected, in time that does not depend on where they first differ:
// both are hashed and the digests compared in full.
bool SecretsEqual(std::string_view expected, std::string_view given);

}  // namespace orvo::devserver
