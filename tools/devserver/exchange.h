// The development server's handling of one request: the token check, the envelope both
// ways, the directives answered, the log line, the readable line and the status page.
#pragma once

#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "devserver/directives_source.h"
#include "devserver/exchange_log.h"
#include "devserver/host_board.h"
#include "devserver/secrets.h"
#include "platform/local_zone.h"

namespace orvo::devserver {

inline constexpr std::string_view kConfigPath = "/api/monitoring/agent/config";
inline constexpr std::string_view kPushPath = "/api/monitoring/agent/push";
inline constexpr std::string_view kScriptsSyncPath = "/api/monitoring/agent/scripts-sync";
inline constexpr std::string_view kSealedContentType = "application/orvo-agent+encrypted";

// A request as the listener received it, free of the HTTP library's types.
struct ApiRequest {
  std::string method;
  std::string path;  // without the query
  std::string remote_address;
  std::string host_header;                 // empty when absent
  std::optional<std::string> agent_token;  // X-ORVO-Agent-Token
  std::string payload_enc;                 // X-ORVO-Payload-Enc, empty when absent
  std::string content_type;
  std::string body;
};

struct ApiReply {
  int status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ExchangeSettings {
  Secrets secrets;
  // Refuse requests whose Host header names anything but a loopback address or localhost,
  // so that a web page cannot reach the server through a name it re-points at 127.0.0.1.
  bool loopback_hosts_only = true;
};

// Serves the three agent endpoints and the page at "/". Handle may be called from several
// threads at once; the readable lines go to console one whole line at a time.
class ExchangeHandler {
 public:
  ExchangeHandler(ExchangeSettings settings, DirectivesSource& directives, ExchangeLog& log,
                  HostBoard& board, std::ostream& console, const Clock& clock);

  ApiReply Handle(const ApiRequest& request);

 private:
  ApiReply HandleApi(const ApiRequest& request, ExchangeRecord& record);
  void Finish(const ExchangeRecord& record);
  void Say(const std::string& line);

  ExchangeSettings settings_;
  DirectivesSource& directives_;
  ExchangeLog& log_;
  HostBoard& board_;
  std::ostream& console_;
  const Clock& clock_;
  platform::SystemLocalZone zone_;
  std::mutex console_mutex_;
};

}  // namespace orvo::devserver
