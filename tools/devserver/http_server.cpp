#include "devserver/http_server.h"

#include <httplib.h>

#include <chrono>

namespace orvo::devserver {
namespace {

// Pushes stay far below this; the agent itself refuses answers above 16 MiB.
constexpr std::size_t kMaxRequestBytes = 16u << 20;

ApiRequest FromHttplib(const httplib::Request& request) {
  ApiRequest converted;
  converted.method = request.method;
  converted.path = request.path;
  converted.remote_address = request.remote_addr;
  converted.host_header = request.get_header_value("Host");
  if (request.has_header("X-ORVO-Agent-Token")) {
    converted.agent_token = request.get_header_value("X-ORVO-Agent-Token");
  }
  converted.payload_enc = request.get_header_value("X-ORVO-Payload-Enc");
  converted.content_type = request.get_header_value("Content-Type");
  converted.body = request.body;
  return converted;
}

}  // namespace

std::string ServerUrl(bool https, const std::string& address, int port) {
  const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
  return std::string(https ? "https://" : "http://") + host + ":" + std::to_string(port);
}

Result<std::unique_ptr<HttpServer>> HttpServer::Start(ExchangeHandler& handler,
                                                      const ListenSettings& settings) {
  std::unique_ptr<HttpServer> made(new HttpServer());
  if (settings.tls) {
    made->server_ = std::make_unique<httplib::SSLServer>(settings.tls->certificate_path.c_str(),
                                                         settings.tls->key_path.c_str());
  } else {
    made->server_ = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *made->server_;
  if (!server.is_valid()) {
    return Error{"cannot load the certificate " + settings.tls->certificate_path + " and key " +
                 settings.tls->key_path};
  }
  // Without it small answers wait for delayed acknowledgements (about 40 ms each).
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(10000);
  // Stop() waits for idle kept-alive connections this long.
  server.set_keep_alive_timeout(1);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  server.set_payload_max_length(kMaxRequestBytes);

  const auto route = [&handler](const httplib::Request& request, httplib::Response& response) {
    ApiReply reply = handler.Handle(FromHttplib(request));
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) response.set_header(name, value);
    response.set_content(std::move(reply.body), reply.content_type);
  };
  server.Get(".*", route)
      .Post(".*", route)
      .Put(".*", route)
      .Patch(".*", route)
      .Delete(".*", route)
      .Options(".*", route);

  if (settings.port == 0) {
    made->port_ = server.bind_to_any_port(settings.address);
    if (made->port_ <= 0) return Error{"cannot listen on " + settings.address};
  } else {
    if (!server.bind_to_port(settings.address, settings.port)) {
      return Error{"cannot listen on " +
                   ServerUrl(settings.tls.has_value(), settings.address, settings.port) +
                   " (in use, or not an address of this machine)"};
    }
    made->port_ = settings.port;
  }
  made->origin_ = ServerUrl(settings.tls.has_value(), settings.address, made->port_);
  HttpServer* self = made.get();
  made->listener_ = std::thread([self] { self->server_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      made->Stop();
      return Error{"the listener on " + made->origin_ + " did not start"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return made;
}

HttpServer::~HttpServer() {
  Stop();
}

void HttpServer::Stop() {
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
}

}  // namespace orvo::devserver
