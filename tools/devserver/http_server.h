// The listener: HTTP or HTTPS on one address, every request handed to the exchange handler.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/result.h"
#include "devserver/exchange.h"
#include "devserver/tls_files.h"

namespace httplib {
class Server;
}  // namespace httplib

namespace orvo::devserver {

struct ListenSettings {
  std::string address = "127.0.0.1";
  int port = 8080;              // 0: any free port
  std::optional<TlsFiles> tls;  // HTTPS with these files (which must exist)
};

// Serves on its own threads from Start until Stop or destruction.
class HttpServer {
 public:
  // Binds and starts serving; the error names the address when binding fails.
  static Result<std::unique_ptr<HttpServer>> Start(ExchangeHandler& handler,
                                                   const ListenSettings& settings);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:8080" or "https://[::1]:8443".
  const std::string& origin() const { return origin_; }

  // Stops accepting, lets requests under way finish, and waits for the threads.
  void Stop();

 private:
  HttpServer() = default;

  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  int port_ = 0;
  std::string origin_;
};

// The URL of a server: "http://127.0.0.1:8080", IPv6 addresses in brackets.
std::string ServerUrl(bool https, const std::string& address, int port);

}  // namespace orvo::devserver
