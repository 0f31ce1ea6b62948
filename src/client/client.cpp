#include "client/client.h"

#include "base/unicode.h"
#include "encoding/directives.h"
#include "encoding/values.h"
#include "payloadcrypto/payloadcrypto.h"

namespace orvo::client {
namespace {

constexpr std::string_view kEncryptedContentType = "application/orvo-agent+encrypted";
constexpr std::string_view kJsonContentType = "application/json";
constexpr std::string_view kTokenHeader = "X-Orvo-Agent-Token";

std::string TrimTrailingSlashes(std::string url) {
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// True when the answer is the JSON literal null with only JSON white space around it.
bool IsJsonNull(std::string_view body) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!body.empty() && is_space(body.front())) body.remove_prefix(1);
  while (!body.empty() && is_space(body.back())) body.remove_suffix(1);
  return body == "null";
}

std::string Prefix(std::string_view method, std::string_view path) {
  std::string text;
  text.append(method).append(" ").append(path);
  return text;
}

}  // namespace

platform::HttpOptions Client::TransportOptions(const ClientSettings& settings) {
  platform::HttpOptions options;
  options.timeout = std::chrono::seconds(45);
  options.verify_tls = !settings.InsecureTLS;
  options.max_redirects = 10;
  // The token goes along on a redirect only to the server's host and its subdomains.
  options.credential_headers.push_back(std::string(kTokenHeader));
  options.reuse_connection = true;
  options.accept_gzip = true;
  options.max_body_bytes = kMaxAnswerBytes + 1;
  return options;
}

Client::Client(const ClientSettings& settings, platform::HttpOptions options)
    : Client(settings, std::make_unique<platform::HttpTransport>(std::move(options))) {}

Client::Client(const ClientSettings& settings, std::unique_ptr<platform::HttpExchanger> transport)
    : base_url_(TrimTrailingSlashes(settings.ServerURL)),
      token_(settings.AgentToken),
      payload_key_(settings.PayloadKey),
      encrypt_(settings.EncryptPayload && !settings.PayloadKey.empty()),
      transport_(std::move(transport)) {}

Result<nlohmann::json> Client::FetchConfig(const platform::StopToken& stop) {
  return doJSON(stop, "GET", kConfigPath, std::nullopt);
}

Result<nlohmann::json> Client::Push(const platform::StopToken& stop,
                                    const messages::PushPayload& payload) {
  auto body = messages::WritePushPayload(payload);
  if (!body.ok()) return body.error();
  return doJSON(stop, "POST", kPushPath, std::move(body).value());
}

Result<nlohmann::json> Client::SyncScriptsInventory(
    const platform::StopToken& stop, std::string_view install_dir,
    const std::vector<messages::ScriptsSyncEntry>& scripts) {
  auto body = messages::WriteScriptsSync(install_dir, scripts);
  if (!body.ok()) return body.error();
  return doJSON(stop, "POST", kScriptsSyncPath, std::move(body).value());
}

Result<nlohmann::json> Client::doJSON(const platform::StopToken& stop, std::string_view method,
                                      std::string_view path,
                                      const std::optional<std::string>& body_json) {
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  if (body_json.has_value()) {
    if (encrypt_) {
      auto sealed = payloadcrypto::EncryptJSON(payload_key_, *body_json);
      if (!sealed.ok()) return sealed.error();
      request.body = payloadcrypto::EnvelopeText(*sealed);
      request.headers.push_back({"Content-Type", std::string(kEncryptedContentType)});
    } else {
      request.body = *body_json;
      request.headers.push_back({"Content-Type", std::string(kJsonContentType)});
    }
  }
  request.headers.push_back({std::string(kTokenHeader), token_});
  if (encrypt_) request.headers.push_back({"X-Orvo-Payload-Enc", "v1"});

  auto outcome = transport_->Do(request, stop);
  if (auto* failed = std::get_if<platform::HttpError>(&outcome)) {
    return Error{std::move(failed->message)};
  }
  const auto& response = std::get<platform::HttpResponse>(outcome);
  if (response.body_error.has_value()) {
    return Error{response.body_error->message}.Wrap(Prefix(method, path) + ": read body");
  }
  if (response.body_exceeded || response.body.size() > kMaxAnswerBytes) {
    return Error{Prefix(method, path) + ": response body exceeds " +
                 std::to_string(kMaxAnswerBytes) + " bytes"};
  }
  if (response.status_code >= 300) {
    // The server's texts go into a log line: control characters are escaped so it cannot
    // forge lines of its own.
    return Error{Prefix(method, path) + " failed: " + unicode::EscapeControls(response.status) +
                 ": " + unicode::EscapeControls(response.body)};
  }
  if (IsJsonNull(response.body)) return decodeResponse(nlohmann::json());
  auto answer = encoding::ReadDirectives(response.body);
  if (!answer.ok()) return answer.error();
  return decodeResponse(std::move(*answer));
}

Result<nlohmann::json> Client::decodeResponse(nlohmann::json answer) const {
  if (answer.is_null()) return nlohmann::json::object();
  if (!encrypt_) return answer;
  const auto version = answer.find("v");
  if (version == answer.end() || !version->is_string() ||
      version->get_ref<const std::string&>() != "v1") {
    return Error{"encrypted response required: missing or invalid envelope"};
  }
  const payloadcrypto::Envelope envelope{{"v", encoding::strVal(answer, "v")},
                                         {"n", encoding::strVal(answer, "n")},
                                         {"c", encoding::strVal(answer, "c")}};
  return payloadcrypto::DecryptDirectives(payload_key_, envelope);
}

}  // namespace orvo::client
