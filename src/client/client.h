// The agent API client: the only road to the monitoring server.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "messages/messages.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/http_transport.h"
#include "platform/stop.h"

namespace orvo::client {

inline constexpr std::string_view kConfigPath = "/api/monitoring/agent/config";
inline constexpr std::string_view kPushPath = "/api/monitoring/agent/push";
inline constexpr std::string_view kScriptsSyncPath = "/api/monitoring/agent/scripts-sync";
inline constexpr std::size_t kMaxAnswerBytes = 16 * 1024 * 1024;

// The configuration values the client is built from.
struct ClientSettings {
  std::string ServerURL;
  std::string AgentToken;
  std::string PayloadKey;
  bool EncryptPayload = true;
  bool InsecureTLS = false;
};

// One per process; exchanges are made one at a time from the main loop's thread. Every answer
// is an agent directives object (a JSON object; a `null` answer gives an empty one) holding
// only what the agent acts on, as encoding::ReadDirectives reads it. Errors are returned, never
// logged here.
//
// Pushes, the steady traffic, reuse what they need: the request (method, URL, headers) is
// built once, the body text and the envelope are written into buffers kept from push to push
// (given back after a large one), the key is derived once, and an empty answer is recognised
// without building a JSON value.
class Client {
 public:
  // The transport options of a real agent: 45 s per exchange, kept-alive connections, gzip,
  // at most 10 redirects, verification unless InsecureTLS.
  static platform::HttpOptions TransportOptions(const ClientSettings& settings);

  explicit Client(const ClientSettings& settings) : Client(settings, TransportOptions(settings)) {}
  // With other transport options (tests trust their own certificate this way).
  Client(const ClientSettings& settings, platform::HttpOptions options);
  // Exchanging through `transport` instead of the network (fakes in tests and fuzzing).
  Client(const ClientSettings& settings, std::unique_ptr<platform::HttpExchanger> transport);

  Result<nlohmann::json> FetchConfig(const platform::StopToken& stop);
  // An empty answer (null or {}, sealed or not) gives a JSON null here rather than an empty
  // object, which would cost an allocation; every reader of directives reads both alike.
  Result<nlohmann::json> Push(const platform::StopToken& stop,
                              const messages::PushPayload& payload);
  Result<nlohmann::json> SyncScriptsInventory(
      const platform::StopToken& stop, std::string_view install_dir,
      const std::vector<messages::ScriptsSyncEntry>& scripts);

  const std::string& BaseURL() const { return base_url_; }
  bool Encrypting() const { return encrypt_; }

 private:
  // One exchange; body_json is the JSON text of the body, or nothing for a bodiless request.
  Result<nlohmann::json> doJSON(const platform::StopToken& stop, std::string_view method,
                                std::string_view path, const std::optional<std::string>& body_json);
  // The request for path: method, URL and headers, and an empty body when it has one.
  platform::HttpRequest NewRequest(std::string_view method, std::string_view path,
                                   bool with_body) const;
  // One exchange of a request made by NewRequest: the body (sealed or not) written into its
  // body, sent, the answer read. An empty answer gives a JSON null.
  Result<nlohmann::json> Exchange(const platform::StopToken& stop, platform::HttpRequest& request,
                                  std::string_view path, const std::string* body_json);
  // The directives of a successful answer's body; an empty one gives a JSON null.
  Result<nlohmann::json> ReadAnswerBody(std::string_view body);

  // Applies the envelope rule to a parsed answer; a JSON null gives an empty object.
  Result<nlohmann::json> decodeResponse(nlohmann::json answer) const;

  std::string base_url_;
  std::string token_;
  std::string payload_key_;
  bool encrypt_;
  std::unique_ptr<platform::HttpExchanger> transport_;
  payloadcrypto::EnvelopeCodec envelope_;
  platform::HttpRequest push_request_;
  std::string push_body_;  // the JSON text of the last push
};

// Builds the client from the configuration values.
inline Client New(const ClientSettings& settings) {
  return Client(settings);
}

}  // namespace orvo::client
