// The pieces of one push cycle, each on its own: one collection on the real /proc, one network
// sample, the host identity, writing a 20-reading body, sealing it, one push to a loopback
// server over a kept-alive connection; and the throughput-bound work, the inventory's hashing
// and the deployment's decode. Run back to back, these are the hot figures: they catch code
// path regressions, while scripts/perf.sh measures the paced whole process.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "agentscp/scan.h"
#include "base/clock.h"
#include "base/version.h"
#include "client/client.h"
#include "collector/collector.h"
#include "collector/host_info.h"
#include "encoding/base64.h"
#include "messages/messages.h"
#include "payloadcrypto/payloadcrypto.h"
#include "platform/http_transport.h"
#include "platform/stop.h"
#include "platform/system_reader.h"
#include "testing/loopback_server.h"

namespace orvo {
namespace {

// The key text of the performance configuration: 43 URL-safe characters, a 32-byte key.
constexpr char kPayloadKey[] = "q4lJ7vXUu1S3x0Cq8bGZ6YwqI2mB7cR1tV9eK5nH0pA";

std::string RandomBytes(std::size_t size) {
  std::mt19937_64 generator(42);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

// A metrics push as a host with two interfaces sends it: 20 readings under one timestamp.
messages::PushPayload TwentyReadingPayload() {
  messages::PushPayload payload;
  payload.Hostname = "web-01.example.net";
  payload.IPAddress = "192.0.2.10";
  payload.NetIfaceIPs = {{"eth0", "192.0.2.10"}, {"eth1", "198.51.100.7"}};
  payload.OSFamily = "debian";
  payload.OSVersion = "12";
  payload.Arch = "amd64";
  payload.AgentVersion = orvo::AgentVersion;
  const std::vector<std::pair<const char*, double>> figures = {
      {"cpu.usage_percent", 3.2710280373831777},
      {"cpu.cores", 2},
      {"cpu.load1", 0.42},
      {"cpu.load5", 0.37},
      {"cpu.load15", 0.3},
      {"mem.usage_percent", 41.03316162328863},
      {"mem.used_bytes", 1686798336},
      {"mem.total_bytes", 4110921728},
      {"mem.swap_percent", 0},
      {"disk.usage_percent", 18.47529432},
      {"disk.used_bytes", 19287904256},
      {"disk.total_bytes", 270475862016},
      {"net.if.eth0.bytes_sent_rate", 1523.0458715596331},
      {"net.if.eth0.bytes_recv_rate", 20931.6},
      {"net.if.eth1.bytes_sent_rate", 0},
      {"net.if.eth1.bytes_recv_rate", 88.25},
      {"net.bytes_sent_rate", 1523.0458715596331},
      {"net.bytes_recv_rate", 21019.85},
      {"system.uptime_seconds", 1209846},
      {"system.processes", 187},
  };
  for (const auto& [key, value] : figures) {
    payload.Metrics.push_back({key, value, "", "2026-03-14T09:26:53Z"});
  }
  return payload;
}

void BM_CollectMetrics(benchmark::State& state) {
  const auto reader = platform::MakeSystemReader();
  const SystemClock clock;
  collector::Collector collector(*reader, clock);
  for (auto _ : state) benchmark::DoNotOptimize(collector.CollectMetrics());
}
BENCHMARK(BM_CollectMetrics);

void BM_NetworkSample(benchmark::State& state) {
  const auto reader = platform::MakeSystemReader();
  const SystemClock clock;
  collector::Collector collector(*reader, clock);
  for (auto _ : state) benchmark::DoNotOptimize(collector.CollectNetworkMetricsReadings());
}
BENCHMARK(BM_NetworkSample);

void BM_HostIdentity(benchmark::State& state) {
  const auto reader = platform::MakeSystemReader();
  for (auto _ : state) benchmark::DoNotOptimize(collector::CollectHostInfo(*reader, ""));
}
BENCHMARK(BM_HostIdentity);

// What a network or metrics push gathers about the host: the interface addresses, and the
// identity refreshed from the same listing.
void BM_HostIdentityAndAddresses(benchmark::State& state) {
  const auto reader = platform::MakeSystemReader();
  for (auto _ : state) {
    auto addresses = collector::CollectNetIfaceIPs(*reader);
    benchmark::DoNotOptimize(collector::CollectHostInfo(*reader, "", addresses));
  }
}
BENCHMARK(BM_HostIdentityAndAddresses);

void BM_WritePushBody20(benchmark::State& state) {
  const messages::PushPayload payload = TwentyReadingPayload();
  for (auto _ : state) benchmark::DoNotOptimize(messages::WritePushPayload(payload));
}
BENCHMARK(BM_WritePushBody20);

void BM_SealPushBody20(benchmark::State& state) {
  const std::string body = messages::WritePushPayload(TwentyReadingPayload()).value();
  for (auto _ : state) {
    auto sealed = payloadcrypto::EncryptJSON(kPayloadKey, body);
    benchmark::DoNotOptimize(payloadcrypto::EnvelopeText(sealed.value()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SealPushBody20);

// One push of a 20-reading body, sealed, to a loopback server that answers null, over the
// connection kept alive from the previous push.
void BM_PushLoopback(benchmark::State& state) {
  testkit::LoopbackServer server;
  testkit::LoopbackAnswer null_answer;
  null_answer.body = "null";
  null_answer.content_type = "application/json";
  server.Script("POST", std::string(client::kPushPath), null_answer);
  client::Client client(client::ClientSettings{
      .ServerURL = server.Url(""), .AgentToken = "bench-token", .PayloadKey = kPayloadKey});
  const platform::StopSource stop;
  const messages::PushPayload payload = TwentyReadingPayload();
  if (!client.Push(stop.Token(), payload).ok()) {
    state.SkipWithError("the loopback server did not answer");
    return;
  }
  for (auto _ : state) {
    auto answer = client.Push(stop.Token(), payload);
    if (!answer.ok()) {
      state.SkipWithError(answer.error().message.c_str());
      break;
    }
  }
}
BENCHMARK(BM_PushLoopback)->UseRealTime();

// A directory of scripts made for one benchmark and removed after it.
class ScratchDir {
 public:
  ScratchDir() {
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    do {
      path_ = base / ("orvo-bench-" + std::to_string(random()));
    } while (!std::filesystem::create_directory(path_));
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  void Write(const std::string& name, const std::string& content) const {
    std::ofstream(path_ / name, std::ios::binary) << content;
  }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// The inventory of a directory of 8 scripts of state.range(0) KiB each, every one read and
// hashed (the page cache holds them after the first pass).
void BM_InventoryHash(benchmark::State& state) {
  const ScratchDir dir;
  const std::string content = RandomBytes(static_cast<std::size_t>(state.range(0)) * 1024);
  constexpr int kFiles = 8;
  for (int i = 0; i < kFiles; ++i) dir.Write("job" + std::to_string(i) + ".sh", content);
  for (auto _ : state) {
    const agentscp::ScanResult scan = agentscp::ScanDirectory(dir.path());
    if (scan.error || scan.items.size() != kFiles) {
      state.SkipWithError("the scan did not list every file");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFiles * content.size()));
}
BENCHMARK(BM_InventoryHash)->Arg(4)->Arg(1024);

// The decode of a deployment's content_b64: standard alphabet, padded, as the server sends it
// (no line breaks), for state.range(0) KiB of content.
void BM_DeploymentDecode(benchmark::State& state) {
  const std::string text =
      encoding::Base64Encode(RandomBytes(static_cast<std::size_t>(state.range(0)) * 1024),
                             encoding::Base64Alphabet::kStandard, encoding::Base64Padding::kPadded);
  for (auto _ : state) {
    benchmark::DoNotOptimize(encoding::Base64Decode(text, encoding::Base64Alphabet::kStandard,
                                                    encoding::Base64Padding::kPadded));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_DeploymentDecode)->Arg(4)->Arg(8192);

}  // namespace
}  // namespace orvo

BENCHMARK_MAIN();
