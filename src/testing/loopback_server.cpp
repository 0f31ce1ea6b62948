#include "testing/loopback_server.h"

#include <httplib.h>

#include <cstdio>
#include <cstdlib>

#include "base/ascii.h"
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
#include "testing/self_signed_cert.h"
#endif

namespace orvo::testkit {
namespace {

[[noreturn]] void Abort(const char* what) {
  std::fprintf(stderr, "loopback server: %s\n", what);
  std::abort();
}

// Entries the server library adds to the received headers; the client never sent them.
bool IsPseudoHeader(std::string_view name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

}  // namespace

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (EqualsIgnoringAsciiCase(key, name)) return value;
  }
  return {};
}

bool RecordedRequest::HasHeader(std::string_view name) const {
  for (const auto& header : headers) {
    if (EqualsIgnoringAsciiCase(header.first, name)) return true;
  }
  return false;
}

bool LoopbackServer::ServesHttps() {
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  return true;
#else
  return false;
#endif
}

LoopbackServer::LoopbackServer(Scheme scheme, const std::string& certificate_names) {
  if (scheme == Scheme::kHttps) {
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
    (void)certificate_names;
    Abort("this build has no TLS server");
#else
    auto credentials =
        MakeSelfSignedCertificate(certificate_names, "localhost", std::chrono::hours(24));
    if (!credentials.ok()) Abort(credentials.error().message.c_str());
    // The server takes its own references to the certificate and the key.
    server_ = std::make_unique<httplib::SSLServer>(credentials->certificate.get(),
                                                   credentials->key.get());
    certificate_pem_ = credentials->certificate_pem;
#endif
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  if (!server_->is_valid()) Abort("cannot set up the server");

  // Without it, small answers wait for delayed acknowledgements (about 40 ms each).
  server_->set_tcp_nodelay(true);
  server_->set_keep_alive_max_count(1000);
  // Stop() waits this long for idle kept-alive connections.
  server_->set_keep_alive_timeout(1);
  server_->set_read_timeout(1, 0);
  // A client that reads a 16 MiB answer slowly (under Wine on a busy machine, seconds) must
  // not have it cut short by the server's own send timeout.
  server_->set_write_timeout(60, 0);

  fallback_ = [](const RecordedRequest&) {
    LoopbackAnswer answer;
    answer.status = 404;
    answer.body = "no answer scripted";
    return answer;
  };
  const auto route = [this](const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded;
    recorded.method = request.method;
    recorded.path = request.path;
    recorded.target = request.target;
    recorded.body = request.body;
    recorded.remote_port = request.remote_port;
    for (const auto& [name, value] : request.headers) {
      if (!IsPseudoHeader(name)) recorded.headers.emplace_back(name, value);
    }
    LoopbackHandler handler;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(recorded);
      auto found = handlers_.find({recorded.method, recorded.path});
      if (found == handlers_.end() && recorded.method == "HEAD") {
        found = handlers_.find({"GET", recorded.path});
      }
      handler = found != handlers_.end() ? found->second : fallback_;
    }
    Answer(handler(recorded), response);
  };
  server_->Get(".*", route)
      .Post(".*", route)
      .Put(".*", route)
      .Patch(".*", route)
      .Delete(".*", route)
      .Options(".*", route);

  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) Abort("cannot bind 127.0.0.1");
  origin_ = (scheme == Scheme::kHttps ? "https://127.0.0.1:" : "http://127.0.0.1:") +
            std::to_string(port_);
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() does nothing until the accept loop runs, so wait for it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > deadline) Abort("the server did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackServer::~LoopbackServer() {
  Stop();
}

std::string LoopbackServer::Url(std::string_view path) const {
  return origin_ + std::string(path);
}

void LoopbackServer::Script(const std::string& method, const std::string& path,
                            LoopbackAnswer answer) {
  Handle(method, path, [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void LoopbackServer::Handle(const std::string& method, const std::string& path,
                            LoopbackHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[{method, path}] = std::move(handler);
}

void LoopbackServer::HandleOthers(LoopbackHandler handler) {
  std::lock_guard lock(mutex_);
  fallback_ = std::move(handler);
}

void LoopbackServer::KeepIdleConnectionsFor(std::chrono::seconds idle) {
  server_->set_keep_alive_timeout(idle.count());
}

std::vector<RecordedRequest> LoopbackServer::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void LoopbackServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stopping_changed_.notify_all();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

bool LoopbackServer::Pause(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return !stopping_changed_.wait_for(lock, duration, [this] { return stopping_; });
}

void LoopbackServer::Answer(LoopbackAnswer answer, httplib::Response& response) {
  if (answer.delay.count() > 0) Pause(answer.delay);
  response.status = answer.status;
  for (const auto& [name, value] : answer.headers) response.set_header(name, value);
  if (!answer.redirect_to.empty()) response.set_header("Location", answer.redirect_to);
  if (answer.body.empty()) return;
  const bool stalls = answer.stall_body.count() > 0;
  if (answer.compress && !stalls) {
    // A body set this way is compressed by the library when the client accepts it.
    response.set_content(answer.body, answer.content_type);
    return;
  }
  // A body from a provider with a known length is never compressed.
  auto body = std::make_shared<const std::string>(std::move(answer.body));
  const std::size_t held_back = stalls ? 1 : 0;
  response.set_content_provider(body->size(), answer.content_type,
                                [this, body, held_back, stall = answer.stall_body](
                                    std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                  if (offset + held_back < body->size()) {
                                    return sink.write(body->data() + offset,
                                                      body->size() - held_back - offset);
                                  }
                                  if (!Pause(stall)) return false;
                                  return sink.write(body->data() + offset, body->size() - offset);
                                });
}

}  // namespace orvo::testkit
