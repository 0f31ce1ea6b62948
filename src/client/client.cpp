#include "client/client.h"

#include "base/kept_buffer.h"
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

bool IsJsonSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// True when the answer is the JSON literal null with only JSON white space around it.
bool IsJsonNull(std::string_view body) {
  while (!body.empty() && IsJsonSpace(body.front())) body.remove_prefix(1);
  while (!body.empty() && IsJsonSpace(body.back())) body.remove_suffix(1);
  return body == "null";
}

// True for {} with only JSON white space around and inside it, or for null: the answer that
// holds no directive.
bool IsEmptyAnswer(std::string_view text) {
  while (!text.empty() && IsJsonSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsJsonSpace(text.back())) text.remove_suffix(1);
  if (text == "null") return true;
  if (text.size() < 2 || text.front() != '{' || text.back() != '}') return false;
  text = text.substr(1, text.size() - 2);
  while (!text.empty() && IsJsonSpace(text.front())) text.remove_prefix(1);
  return text.empty();
}

// The members of an envelope in its plain form: one object of exactly the three members "v",
// "n" and "c", each a string of printable ASCII without escapes, "v" being the version. Any
// other text (another member, a repeated one, an escape) is left to the full reader.
struct PlainEnvelope {
  std::string_view version;
  std::string_view nonce;
  std::string_view sealed;
};

std::optional<PlainEnvelope> ReadPlainEnvelope(std::string_view text) {
  std::size_t pos = 0;
  auto skip_space = [&] {
    while (pos < text.size() && IsJsonSpace(text[pos])) ++pos;
  };
  auto take = [&](char c) {
    skip_space();
    if (pos >= text.size() || text[pos] != c) return false;
    ++pos;
    return true;
  };
  // A string of printable ASCII other than the quote and the backslash, read as it stands.
  auto plain_string = [&]() -> std::optional<std::string_view> {
    if (!take('"')) return std::nullopt;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != '"') {
      const auto byte = static_cast<unsigned char>(text[pos]);
      if (byte < 0x20 || byte > 0x7e || byte == '\\') return std::nullopt;
      ++pos;
    }
    if (pos >= text.size()) return std::nullopt;
    return text.substr(start, pos++ - start);
  };
  std::optional<std::string_view> members[3];  // v, n, c
  if (!take('{')) return std::nullopt;
  for (int i = 0; i < 3; ++i) {
    if (i > 0 && !take(',')) return std::nullopt;
    const auto name = plain_string();
    if (!name || name->size() != 1 || !take(':')) return std::nullopt;
    const auto value = plain_string();
    if (!value) return std::nullopt;
    const std::size_t slot = *name == "v" ? 0 : *name == "n" ? 1 : *name == "c" ? 2 : 3;
    if (slot == 3 || members[slot].has_value()) return std::nullopt;
    members[slot] = value;
  }
  if (!take('}')) return std::nullopt;
  skip_space();
  if (pos != text.size() || members[0] != payloadcrypto::kEnvelopeVersion) return std::nullopt;
  return PlainEnvelope{*members[0], *members[1], *members[2]};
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
      transport_(std::move(transport)),
      envelope_(settings.PayloadKey),
      push_request_(NewRequest("POST", kPushPath, true)) {}

Result<nlohmann::json> Client::FetchConfig(const platform::StopToken& stop) {
  auto answer = doJSON(stop, "GET", kConfigPath, std::nullopt);
  if (answer.ok() && answer->is_null()) return nlohmann::json::object();
  return answer;
}

Result<nlohmann::json> Client::Push(const platform::StopToken& stop,
                                    const messages::PushPayload& payload) {
  if (auto written = messages::WritePushPayload(payload, push_body_); !written.ok()) {
    return written.error();
  }
  auto answer = Exchange(stop, push_request_, kPushPath, &push_body_);
  GiveBackIfLarge(push_body_);
  GiveBackIfLarge(*push_request_.body);
  return answer;
}

Result<nlohmann::json> Client::SyncScriptsInventory(
    const platform::StopToken& stop, std::string_view install_dir,
    const std::vector<messages::ScriptsSyncEntry>& scripts) {
  auto body = messages::WriteScriptsSync(install_dir, scripts);
  if (!body.ok()) return body.error();
  auto answer = doJSON(stop, "POST", kScriptsSyncPath, std::move(body).value());
  if (answer.ok() && answer->is_null()) return nlohmann::json::object();
  return answer;
}

Result<nlohmann::json> Client::doJSON(const platform::StopToken& stop, std::string_view method,
                                      std::string_view path,
                                      const std::optional<std::string>& body_json) {
  platform::HttpRequest request = NewRequest(method, path, body_json.has_value());
  return Exchange(stop, request, path, body_json.has_value() ? &*body_json : nullptr);
}

platform::HttpRequest Client::NewRequest(std::string_view method, std::string_view path,
                                         bool with_body) const {
  platform::HttpRequest request;
  request.method = std::string(method);
  request.url = base_url_ + std::string(path);
  if (with_body) {
    request.body.emplace();
    request.headers.push_back(
        {"Content-Type", std::string(encrypt_ ? kEncryptedContentType : kJsonContentType)});
  }
  request.headers.push_back({std::string(kTokenHeader), token_});
  if (encrypt_) request.headers.push_back({"X-Orvo-Payload-Enc", "v1"});
  return request;
}

Result<nlohmann::json> Client::Exchange(const platform::StopToken& stop,
                                        platform::HttpRequest& request, std::string_view path,
                                        const std::string* body_json) {
  const std::string_view method = request.method;
  if (body_json != nullptr) {
    if (encrypt_) {
      if (auto sealed = envelope_.SealText(*body_json, *request.body); !sealed.ok()) {
        return sealed.error();
      }
    } else {
      request.body->assign(*body_json);
    }
  }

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
  return ReadAnswerBody(response.body);
}

Result<nlohmann::json> Client::ReadAnswerBody(std::string_view body) {
  if (IsJsonNull(body)) return nlohmann::json();
  // The usual answers, read without building a JSON value: the plain {} and the envelope
  // (sealed {} or null). Anything else, and every fault, takes the full reader.
  if (!encrypt_ && IsEmptyAnswer(body)) return nlohmann::json();
  if (encrypt_) {
    if (const auto envelope = ReadPlainEnvelope(body)) {
      auto plaintext = envelope_.Open(envelope->version, envelope->nonce, envelope->sealed);
      if (!plaintext.ok()) return plaintext.error();
      if (IsEmptyAnswer(*plaintext)) return nlohmann::json();
      return encoding::ReadDirectives(*plaintext);
    }
  }
  auto answer = encoding::ReadDirectives(body);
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
