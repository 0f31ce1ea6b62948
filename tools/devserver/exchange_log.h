// The record of one exchange, and the log that keeps every exchange as one JSON line.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/result.h"
#include "devserver/private_file.h"

namespace orvo::devserver {

struct ExchangeRecord {
  WallTime time{};
  std::string remote;  // the peer's address
  std::string method;
  std::string endpoint;  // the request path
  std::string host;      // "hostname" of the opened body, empty when it has none
  bool sealed = false;   // the request came in the envelope, and so went the answer
  int status = 0;
  std::string error;  // why the request was refused, for statuses other than 200
  // The opened request body (null for the bodiless configuration fetch or a refused request)
  // and the directives answered (null when refused).
  nlohmann::json request;
  nlohmann::json answer;
};

// {"time":...,"remote":...,"method":...,"endpoint":...,"host":...,"sealed":...,"status":...,
// ["error":...,] "request":...,"answer":...} and a newline; the time in RFC 3339 UTC with
// milliseconds. Bodies are written as the agent's JSON writer writes them.
std::string ExchangeLine(const ExchangeRecord& record);

// Appends lines to a file created readable by its owner only (the lines hold opened bodies).
// Safe for concurrent use.
class ExchangeLog {
 public:
  static Result<std::unique_ptr<ExchangeLog>> Open(const std::string& path);

  Result<void> Append(const ExchangeRecord& record);

 private:
  explicit ExchangeLog(AppendFile file) : file_(std::move(file)) {}

  std::mutex mutex_;
  AppendFile file_;
};

}  // namespace orvo::devserver
