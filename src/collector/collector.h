// System metrics and network throughput: the readings of the metrics and network pushes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "messages/messages.h"
#include "platform/system_reader.h"

namespace orvo::collector {

// The fastest rate a real interface can carry here (100 Gbit/s) in bytes per second.
inline constexpr double kMaxNetRate = 1.25e10;

// current - previous as a double; 0 when the counter went backwards (reset, wrap, adapter
// restart), so such a sample never reports a huge value.
double counterDelta(std::uint64_t current, std::uint64_t previous);

// The rate, or 0 when it cannot be real: negative, not a number, or above kMaxNetRate.
double clampNetRate(double rate);

// Takes the metrics of this machine. Owns the network sampling state: both collections share
// it, so every rate covers the time since the previous sample of either. Call from one thread
// only; the reader and the clock must outlive the collector.
class Collector {
 public:
  Collector(platform::SystemReader& reader, const Clock& clock);
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // The system metrics with one network sample in their midst, all under one UTC timestamp.
  // Never fails: a figure the reader cannot give (or gives as NaN or infinity) leaves out its
  // own readings and nothing else.
  std::vector<messages::MetricReading> CollectMetrics();
  // The same readings written over `readings`, a list kept from push to push: the readings
  // already there are rewritten in place, so that the same readings as last time cost no
  // allocation.
  void CollectMetrics(std::vector<messages::MetricReading>& readings);

  // One network sample alone, under its own timestamp.
  std::vector<messages::MetricReading> CollectNetworkMetricsReadings();
  // The same readings written over `readings`, as CollectMetrics does.
  void CollectNetworkMetricsReadings(std::vector<messages::MetricReading>& readings);

 private:
  // Writes one collection's readings, all under its timestamp, over a list; Finish() drops
  // what the list held beyond them.
  class Emitter {
   public:
    Emitter(std::vector<messages::MetricReading>& readings, std::string_view timestamp)
        : readings_(readings), timestamp_(timestamp) {}
    // The reading whose key is the parts one after another.
    void operator()(std::string_view key, double value) { (*this)({key}, value); }
    void operator()(std::initializer_list<std::string_view> key_parts, double value);
    void Finish() { readings_.resize(count_); }

   private:
    std::vector<messages::MetricReading>& readings_;
    std::string_view timestamp_;
    std::size_t count_ = 0;
  };

  // Cumulative bytes of one interface at a sample.
  struct InterfaceBytes {
    std::uint64_t sent = 0;
    std::uint64_t recv = 0;
  };
  // The sums over the non-virtual interfaces at a sample; they wrap modulo 2^64.
  struct NetTotals {
    std::uint64_t sent = 0;
    std::uint64_t recv = 0;
  };

  // Per-interface rates, then the totals of the non-virtual interfaces; the first sample gives
  // zero rates and no totals. A failed or empty counter listing emits nothing and changes
  // nothing.
  void collectNetworkMetrics(Emitter& emit);
  // The timestamp of a collection, written into the kept timestamp_.
  std::string_view Timestamp();
  // Seconds since the previous sample on the monotonic clock, always above 0 (1 for the first
  // sample or a clock that did not move); remembers now as the sample time.
  double networkSampleElapsedSec();

  platform::SystemReader& reader_;
  const Clock& clock_;

  // Keyed by the interface name as the reader gives it, so names that sanitise alike keep
  // their own counters.
  std::unordered_map<std::string, InterfaceBytes> last_net_counters_;
  std::optional<NetTotals> last_net_totals_;
  std::optional<MonoTime> last_net_sample_at_;
  std::string timestamp_;
};

}  // namespace orvo::collector
