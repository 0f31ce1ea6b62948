#include "devserver/exchange.h"

#include "base/ascii.h"
#include "base/time_text.h"
#include "devserver/loopback.h"
#include "devserver/page.h"
#include "devserver/summary_line.h"
#include "encoding/answer.h"
#include "encoding/values.h"
#include "payloadcrypto/payloadcrypto.h"

namespace orvo::devserver {
namespace {

ApiReply TextReply(int status, std::string text) {
  ApiReply reply;
  reply.status = status;
  reply.body = std::move(text);
  return reply;
}

// The media type of a Content-Type value, lower-cased, without parameters or blanks.
std::string MediaType(std::string_view content_type) {
  std::string type;
  for (const char c : content_type.substr(0, content_type.find(';'))) {
    if (c == ' ' || c == '\t') continue;
    type += AsciiLower(c);
  }
  return type;
}

bool IsApiPath(std::string_view path) {
  return path == kConfigPath || path == kPushPath || path == kScriptsSyncPath;
}

ApiReply PageReply(const std::string& html) {
  ApiReply reply;
  reply.content_type = "text/html; charset=utf-8";
  reply.body = html;
  // Nothing on the page may load or run anything, whatever an agent managed to put into it.
  reply.headers = {
      {"Content-Security-Policy",
       "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
       "form-action 'none'; frame-ancestors 'none'"},
      {"X-Content-Type-Options", "nosniff"},
      {"Cache-Control", "no-store"},
      {"Referrer-Policy", "no-referrer"},
  };
  return reply;
}

}  // namespace

ExchangeHandler::ExchangeHandler(ExchangeSettings settings, DirectivesSource& directives,
                                 ExchangeLog& log, HostBoard& board, std::ostream& console,
                                 const Clock& clock)
    : settings_(std::move(settings)),
      directives_(directives),
      log_(log),
      board_(board),
      console_(console),
      clock_(clock) {}

ApiReply ExchangeHandler::Handle(const ApiRequest& request) {
  const bool api = IsApiPath(request.path);
  ExchangeRecord record;
  record.time = clock_.Now();
  record.remote = request.remote_address;
  record.method = request.method;
  record.endpoint = request.path;

  if (settings_.loopback_hosts_only && !IsLoopbackHostHeader(request.host_header)) {
    ApiReply reply = TextReply(403, "the Host header must name a loopback address");
    if (api) {
      record.status = reply.status;
      record.error = "Host header is not a loopback address";
      Finish(record);
    }
    return reply;
  }
  if (request.path == "/") {
    if (request.method != "GET" && request.method != "HEAD") {
      ApiReply reply = TextReply(405, "method not allowed");
      reply.headers.emplace_back("Allow", "GET, HEAD");
      return reply;
    }
    return PageReply(RenderPage(board_, record.time));
  }
  if (!api) return TextReply(404, "not found");

  ApiReply reply = HandleApi(request, record);
  record.status = reply.status;
  if (reply.status != 200 && record.error.empty()) record.error = reply.body;
  Finish(record);
  return reply;
}

ApiReply ExchangeHandler::HandleApi(const ApiRequest& request, ExchangeRecord& record) {
  const std::string expected_method = request.path == kConfigPath ? "GET" : "POST";
  if (request.method != expected_method) {
    record.error = "method not allowed";
    ApiReply reply = TextReply(405, "method not allowed");
    reply.headers.emplace_back("Allow", expected_method);
    return reply;
  }
  if (!request.agent_token || !SecretsEqual(settings_.secrets.agent_token, *request.agent_token)) {
    record.error = request.agent_token ? "wrong agent token" : "missing agent token";
    return TextReply(401, "missing or wrong agent token");
  }
  if (!request.payload_enc.empty() && request.payload_enc != payloadcrypto::kEnvelopeVersion) {
    record.error = "unsupported X-ORVO-Payload-Enc: " + request.payload_enc;
    return TextReply(400, record.error);
  }
  // The answer goes back the way the request came: sealed for a request marked as sealed.
  record.sealed =
      !request.payload_enc.empty() || MediaType(request.content_type) == kSealedContentType;

  if (request.method == "POST") {
    auto body = encoding::ReadAnswer(request.body);
    if (!body.ok()) {
      record.error = "request body: " + body.error().message;
      return TextReply(400, record.error);
    }
    if (record.sealed) {
      const payloadcrypto::Envelope envelope = {{"v", encoding::strVal(*body, "v")},
                                                {"n", encoding::strVal(*body, "n")},
                                                {"c", encoding::strVal(*body, "c")}};
      auto opened = payloadcrypto::DecryptJSON(settings_.secrets.payload_key, envelope);
      if (!opened.ok()) {
        record.error = "cannot open the envelope: " + opened.error().message;
        return TextReply(400, record.error);
      }
      record.request = std::move(*opened);
    } else {
      record.request = std::move(*body);
    }
    record.host = encoding::strVal(record.request, "hostname");
  }

  const DirectivesSource::Snapshot directives = directives_.Current();
  if (directives.notice) Say(LogStamp(record.time, zone_) + " " + *directives.notice);
  ApiReply reply;
  if (record.sealed) {
    auto sealed =
        payloadcrypto::EncryptJSON(settings_.secrets.payload_key, directives.directives->json);
    if (!sealed.ok()) {
      record.error = "cannot seal the answer: " + sealed.error().message;
      return TextReply(500, record.error);
    }
    reply.content_type = std::string(kSealedContentType);
    reply.body = payloadcrypto::EnvelopeText(*sealed);
  } else {
    reply.content_type = "application/json";
    reply.body = directives.directives->json;
  }
  record.answer = directives.directives->object;
  if (request.path == kPushPath) board_.Record(record.request, record.time);
  return reply;
}

void ExchangeHandler::Finish(const ExchangeRecord& record) {
  if (auto logged = log_.Append(record); !logged.ok()) {
    Say(LogStamp(record.time, zone_) + " exchange log: " + logged.error().message);
  }
  Say(SummaryLine(record, zone_));
}

void ExchangeHandler::Say(const std::string& line) {
  std::lock_guard lock(console_mutex_);
  console_ << line << '\n' << std::flush;
}

}  // namespace orvo::devserver
