#include "devserver/exchange_log.h"

#include <chrono>
#include <cstdio>

#include "base/time_text.h"
#include "devserver/json_value.h"
#include "encoding/json_writer.h"

namespace orvo::devserver {
namespace {

// "2026-12-15T05:52:24.123Z".
std::string MillisecondTimestamp(WallTime time) {
  const auto since_epoch = time.time_since_epoch();
  const auto whole = std::chrono::floor<std::chrono::seconds>(since_epoch);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch - whole).count();
  std::string text = UtcTimestamp(WallTime(std::chrono::duration_cast<WallTime::duration>(whole)));
  char fraction[8];
  std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(millis));
  text.insert(text.size() - 1, fraction);
  return text;
}

}  // namespace

std::string ExchangeLine(const ExchangeRecord& record) {
  encoding::JsonWriter writer;
  writer.BeginObject();
  writer.Key("time");
  writer.String(MillisecondTimestamp(record.time));
  writer.Key("remote");
  writer.String(record.remote);
  writer.Key("method");
  writer.String(record.method);
  writer.Key("endpoint");
  writer.String(record.endpoint);
  writer.Key("host");
  writer.String(record.host);
  writer.Key("sealed");
  writer.Bool(record.sealed);
  writer.Key("status");
  writer.Integer(record.status);
  if (!record.error.empty()) {
    writer.Key("error");
    writer.String(record.error);
  }
  writer.Key("request");
  WriteJsonValue(writer, record.request);
  writer.Key("answer");
  WriteJsonValue(writer, record.answer);
  writer.EndObject();
  // Values read from JSON are finite, so the writer has nothing to refuse; should that ever
  // change, the line still says what happened.
  auto line = std::move(writer).Finish();
  if (!line.ok())
    return "{\"error\":\"cannot write the exchange: " + line.error().message + "\"}\n";
  return std::move(*line) + "\n";
}

Result<std::unique_ptr<ExchangeLog>> ExchangeLog::Open(const std::string& path) {
  auto file = AppendFile::Open(path);
  if (!file.ok()) return file.error();
  return std::unique_ptr<ExchangeLog>(new ExchangeLog(std::move(*file)));
}

Result<void> ExchangeLog::Append(const ExchangeRecord& record) {
  const std::string line = ExchangeLine(record);
  std::lock_guard lock(mutex_);
  return file_.Append(line);
}

}  // namespace orvo::devserver
