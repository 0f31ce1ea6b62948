/*
 * Turns what the platform reader reports into one flat list of keyed readings, and keeps the
 * counters needed to express network traffic as bytes per second. Each collection makes its
 * timestamp once, gives it to an Emitter, passes that Emitter through the figures in a fixed order
 * and ends with Finish(). The full collection and the network-only one run the same network step,
 * so either of them moves the sample time and the stored counters that the other compares with
 * next.
 */
#include "collector/collector.h"

#include <chrono>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "base/time_text.h"
#include "collector/host_info.h"

namespace orvo::collector {
namespace {

struct Figure {
  const char* key;
  double value;
};

// A non-finite number would make the whole push body unwritable, so a group holding one is
// left out like a group the reader could not give.
template <typename Emit>
void EmitGroup(Emit& emit, std::initializer_list<Figure> group) {
  // The whole group is checked before its first reading goes out, because an emitted reading is
  // not taken back: an infinite load15 keeps load1 and load5 out too.
  for (const Figure& figure : group) {
    if (!std::isfinite(figure.value)) return;
  }
  for (const Figure& figure : group) emit(figure.key, figure.value);
}

double AsDouble(std::uint64_t count) {
  return static_cast<double>(count);
}

}  // namespace

double counterDelta(std::uint64_t current, std::uint64_t previous) {
  // Subtracting as integers first keeps small growth exact, since above 2^53 a double cannot tell
  // all neighbouring counts apart.
  return current >= previous ? AsDouble(current - previous) : 0;
}

double clampNetRate(double rate) {
  // NaN needs its own test: both comparisons are false for it, so it would be returned as a rate.
  if (std::isnan(rate) || rate < 0 || rate > kMaxNetRate) return 0;
  return rate;
}

void Collector::Emitter::operator()(std::initializer_list<std::string_view> key_parts,
                                    double value) {
  // Growing the list may move its elements, so the reference is taken only afterwards.
  if (count_ == readings_.size()) readings_.emplace_back();
  messages::MetricReading& reading = readings_[count_++];
  reading.Key.clear();
  for (const std::string_view part : key_parts) reading.Key.append(part);
  reading.Value = value;
  reading.ValueText.clear();
  reading.TS.assign(timestamp_);
}

// The returned view points into timestamp_, so an Emitter must be finished before the next call
// rewrites the text.
std::string_view Collector::Timestamp() {
  AssignUtcTimestamp(timestamp_, clock_.Now());
  return timestamp_;
}

Collector::Collector(platform::SystemReader& reader, const Clock& clock)
    : reader_(reader), clock_(clock) {}

std::vector<messages::MetricReading> Collector::CollectMetrics() {
  std::vector<messages::MetricReading> readings;
  // Room for the 15 system readings, the 2 totals and 2 readings for each of 7 interfaces, 31 in
  // all; a longer list still grows.
  readings.reserve(32);
  CollectMetrics(readings);
  return readings;
}

void Collector::CollectMetrics(std::vector<messages::MetricReading>& readings) {
  Emitter emit(readings, Timestamp());

  if (const auto cpu = reader_.CpuPercent(); cpu.ok()) {
    EmitGroup(emit, {{"cpu.usage_percent", *cpu}});
  }
  if (const auto cores = reader_.CpuCount(); cores.ok()) {
    EmitGroup(emit, {{"cpu.cores", static_cast<double>(*cores)}});
  }
  if (const auto load = reader_.LoadAverages(); load.ok()) {
    EmitGroup(
        emit,
        {{"cpu.load1", load->load1}, {"cpu.load5", load->load5}, {"cpu.load15", load->load15}});
  }
  if (const auto memory = reader_.Memory(); memory.ok()) {
    EmitGroup(emit, {{"mem.usage_percent", memory->used_percent},
                     {"mem.used_bytes", AsDouble(memory->used_bytes)},
                     {"mem.total_bytes", AsDouble(memory->total_bytes)}});
  }
  if (const auto swap = reader_.Swap(); swap.ok()) {
    EmitGroup(emit, {{"mem.swap_percent", swap->used_percent}});
  }
  if (const auto disk = reader_.DiskUsage(platform::kSystemVolume); disk.ok()) {
    EmitGroup(emit, {{"disk.usage_percent", disk->used_percent},
                     {"disk.used_bytes", AsDouble(disk->used_bytes)},
                     {"disk.total_bytes", AsDouble(disk->total_bytes)}});
  }
  collectNetworkMetrics(emit);
  if (const auto times = reader_.HostTimes(); times.ok()) {
    EmitGroup(emit, {{"system.uptime_seconds", AsDouble(times->uptime_seconds)},
                     {"host.boot_time", AsDouble(times->boot_time)}});
  }
  if (const auto processes = reader_.ProcessCount(); processes.ok()) {
    EmitGroup(emit, {{"system.processes", AsDouble(*processes)}});
  }
  emit.Finish();
}

std::vector<messages::MetricReading> Collector::CollectNetworkMetricsReadings() {
  std::vector<messages::MetricReading> readings;
  CollectNetworkMetricsReadings(readings);
  return readings;
}

void Collector::CollectNetworkMetricsReadings(std::vector<messages::MetricReading>& readings) {
  Emitter emit(readings, Timestamp());
  collectNetworkMetrics(emit);
  emit.Finish();
}

void Collector::collectNetworkMetrics(Emitter& emit) {
  auto counters = reader_.NetCounters();
  // Nothing moves, not even the sample time, so the next good sample spans the whole gap.
  if (!counters.ok() || counters->empty()) return;

  // Asked for once per sample, because the call also moves the sample time; all rates below share
  // this divisor.
  const double elapsed = networkSampleElapsedSec();
  // Unsigned sums wrap, as the counters themselves do.
  std::uint64_t sumSent = 0;
  std::uint64_t sumRecv = 0;
  for (platform::NetCounter& counter : *counters) {
    if (isVirtualInterface(counter.name)) {
      last_net_counters_.erase(counter.name);
      continue;
    }
    const std::string name = SanitizeIface(counter.name);
    const InterfaceBytes current{counter.bytes_sent, counter.bytes_recv};
    if (const auto previous = last_net_counters_.find(counter.name);
        previous != last_net_counters_.end()) {
      emit({"net.if.", name, ".bytes_sent_rate"},
           clampNetRate(counterDelta(current.sent, previous->second.sent) / elapsed));
      emit({"net.if.", name, ".bytes_recv_rate"},
           clampNetRate(counterDelta(current.recv, previous->second.recv) / elapsed));
      // Replaced only after both rates have used the old counters. Entries of interfaces missing
      // from this listing stay as they are.
      previous->second = current;
    } else {
      emit({"net.if.", name, ".bytes_sent_rate"}, 0);
      emit({"net.if.", name, ".bytes_recv_rate"}, 0);
      // The name is moved into the map, so counter.name must not be read after this; the keys
      // above use the separate sanitised copy.
      last_net_counters_.emplace(std::move(counter.name), current);
    }
    sumSent += current.sent;
    sumRecv += current.recv;
  }
  // Sums are compared with sums, so an interface that has just appeared brings its whole counter
  // into the total growth.
  if (last_net_totals_) {
    emit("net.bytes_sent_rate",
         clampNetRate(counterDelta(sumSent, last_net_totals_->sent) / elapsed));
    emit("net.bytes_recv_rate",
         clampNetRate(counterDelta(sumRecv, last_net_totals_->recv) / elapsed));
  }
  last_net_totals_ = NetTotals{sumSent, sumRecv};
}

double Collector::networkSampleElapsedSec() {
  const MonoTime now = clock_.Monotonic();
  if (!last_net_sample_at_) {
    last_net_sample_at_ = now;
    return 1.0;
  }
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now - *last_net_sample_at_);
  last_net_sample_at_ = now;
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  // 2500 ms splits into 2 whole seconds and 500,000,000 ns, giving 2.5.
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
  return seconds > 0 ? seconds : 1.0;
}

}  // namespace orvo::collector
