// What the transport's test files share: requests, outcomes, bounded options.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "platform/http_transport.h"
#include "platform/stop.h"
#include "testing/loopback_sockets.h"

namespace orvo::platform::http_test {

// A bound limit on every test, so that a fault fails fast instead of waiting 45 s.
inline HttpOptions TestOptions() {
  HttpOptions options;
  options.timeout = std::chrono::milliseconds(10'000);
  return options;
}

inline HttpRequest Request(std::string method, std::string url,
                           std::vector<HttpHeader> headers = {},
                           std::optional<std::string> body = std::nullopt) {
  return HttpRequest{std::move(method), std::move(url), std::move(headers), std::move(body)};
}

inline HttpRequest Get(std::string url) {
  return Request("GET", std::move(url));
}

inline std::variant<HttpResponse, HttpError> Send(HttpTransport& transport,
                                                  const HttpRequest& request) {
  StopSource never;
  return transport.Do(request, never.Token());
}

inline HttpResponse ExpectResponse(const std::variant<HttpResponse, HttpError>& outcome) {
  if (const auto* error = std::get_if<HttpError>(&outcome)) {
    ADD_FAILURE() << "unexpected error: " << error->message;
    return {};
  }
  return std::get<HttpResponse>(outcome);
}

inline HttpError ExpectError(const std::variant<HttpResponse, HttpError>& outcome) {
  if (const auto* response = std::get_if<HttpResponse>(&outcome)) {
    ADD_FAILURE() << "unexpected response: " << response->status;
    return {HttpError::kTransport, ""};
  }
  return std::get<HttpError>(outcome);
}

inline std::string HeaderOf(const HttpResponse& response, std::string_view name) {
  for (const HttpHeader& header : response.headers) {
    if (header.name == name) return header.value;
  }
  return {};
}

// A port nothing listens on: bound once, then released.
inline int ClosedPort() {
  return testkit::ClosedPort(testkit::LoopbackFamily::kIPv4).port();
}

}  // namespace orvo::platform::http_test
