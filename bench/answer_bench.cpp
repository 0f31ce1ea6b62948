// Reading a 16 MiB answer of each worst shape: the time, and the peak of the bytes allocated
// while reading (the result included), with the agent's reader (ReadDirectives) beside the
// cost of holding the whole value (nlohmann::json::parse, which has neither Go's rules nor a
// budget) and the agent's reader before it (ReadAnswer, which refuses an answer whose value
// would need more than its budget); and a probe's response body of 2 MiB read whole
// (ReadJsonValue). Counters: refused (1 when the text was refused), peak_MB
// (while reading), kept_MB (held by the result), freeing_MB (the most held while the result
// is freed), peak_per_byte (peak over the text's size). docs/performance.md keeps the figures.
#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding/answer.h"
#include "encoding/directives.h"
#include "testing/answer_shapes.h"
#include "testing/counting_new.h"  // this program counts its allocations

namespace orvo {
namespace {

namespace counting_new = testkit::counting_new;

using testkit::Fill;
using testkit::kAnswerLimit;
using testkit::Members;

std::string Nested(std::size_t levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

struct Shape {
  const char* name;
  std::function<std::string()> make;
};

std::vector<Shape> Shapes() {
  const std::string text(kAnswerLimit - 128, 'x');
  const std::string bytes(kAnswerLimit - 128, '\xff');
  return {
      // Under a member the agent ignores.
      {"ignored/numbers", [] { return Fill(R"({"x":[)", "1", "]}", kAnswerLimit); }},
      {"ignored/empty_arrays", [] { return Fill(R"({"x":[)", "[]", "]}", kAnswerLimit); }},
      {"ignored/empty_objects", [] { return Fill(R"({"x":[)", "{}", "]}", kAnswerLimit); }},
      {"ignored/empty_strings", [] { return Fill(R"({"x":[)", R"("")", "]}", kAnswerLimit); }},
      {"ignored/short_members", [] { return Members(R"({"x":{)", "}}", kAnswerLimit); }},
      {"ignored/depth_9990", [] { return Fill(R"({"x":[)", Nested(9990), "]}", kAnswerLimit); }},
      {"ignored/long_string", [text] { return R"({"x":")" + text + "\"}"; }},
      {"ignored/long_string_not_utf8", [bytes] { return R"({"x":")" + bytes + "\"}"; }},
      // Elements the readers skip, inside the lists the agent reads.
      {"skipped/scp_deploy_numbers",
       [] { return Fill(R"({"scp_deploy":[)", "1", "]}", kAnswerLimit); }},
      {"skipped/scripts_empty_objects",
       [] { return Fill(R"({"scripts":[)", "{}", "]}", kAnswerLimit); }},
      {"skipped/probes_empty_objects",
       [] { return Fill(R"({"probes":[)", "{}", "]}", kAnswerLimit); }},
      // What the agent keeps.
      {"kept/file_content",
       [text] { return R"({"scp_deploy":[{"rel_path":"f","content_b64":")" + text + "\"}]}"; }},
      {"kept/probe_name_of_numbers",
       [] {
         return Fill(R"({"probes":[{"probe_type":"icmp","name":[)", "1", "]}]}", kAnswerLimit);
       }},
      {"kept/probe_name_of_members",
       [] {
         return Members(R"({"probes":[{"probe_type":"icmp","name":{"~":0,)", "}}]}", kAnswerLimit);
       }},
      {"kept/status_values",
       [] {
         return Fill(
             R"({"probes":[{"name":"p","probe_type":"http","config":{"assertions":[{"kind":"status_in","values":[)",
             "200", "]}]}}]}", kAnswerLimit);
       }},
      {"kept/runnable_scripts",
       [] {
         return Fill(R"({"scripts":[)", R"({"command":"x","run_now":true})", "]}", kAnswerLimit);
       }},
      {"kept/accepted_probes",
       [] {
         return Fill(R"({"probes":[)", R"({"name":"a","probe_type":"icmp"})", "]}", kAnswerLimit);
       }},
      {"kept/headers",
       [] {
         return Members(R"({"probes":[{"name":"p","probe_type":"http","config":{"headers":{)",
                        "}}}]}", kAnswerLimit);
       }},
      {"kept/empty_deployment_items",
       [] { return Fill(R"({"scp_deploy":[)", "{}", "]}", kAnswerLimit); }},
      // The answers of the issue, each with a directive beside what is ignored.
      {"issue/4.4MB_of_ones",
       [] { return Fill(R"({"poll_interval_sec":45,"x":[)", "1", "]}", 4'400'000); }},
      {"issue/9MB_of_95k_objects",
       [] {
         return Fill(
             R"({"x":[)",
             R"({"id":12345,"name":"item-000","tags":["a","b","c"],"value":1.5,"on":true,"note":"a note"})",
             R"(],"scripts":[{"name":"u","command":"uptime","run_now":true}]})", 9'000'000);
       }},
      // Refused: the error after everything else, and after a long string.
      {"malformed/error_at_the_end",
       [] { return Fill(R"({"x":[)", "[]", R"(],"a":tru})", kAnswerLimit); }},
      {"malformed/bad_escape_after_long_string",
       [bytes] { return R"({"x":")" + bytes + R"(\q"})"; }},
  };
}

bool Refused(const Result<nlohmann::json>& result) {
  return !result.ok();
}
bool Refused(const nlohmann::json& value) {
  return value.is_discarded();
}

template <typename Read>
void Measure(benchmark::State& state, const std::string& text, Read read) {
  std::size_t peak = 0;
  std::size_t kept = 0;
  std::size_t freeing = 0;
  bool refused = false;
  for (auto _ : state) {
    const std::size_t before = counting_new::live.load();
    counting_new::ResetPeak();
    {
      auto result = read(text);
      benchmark::DoNotOptimize(result);
      refused = Refused(result);
      kept = counting_new::live.load() - before;
      peak = std::max(peak, counting_new::PeakAbove(before));
      counting_new::ResetPeak();
    }
    // nlohmann frees a tree through a stack of its own: that costs too, once the answer is done.
    freeing = std::max(freeing, counting_new::PeakAbove(before));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["peak_MB"] = static_cast<double>(peak) / 1e6;
  state.counters["kept_MB"] = static_cast<double>(kept) / 1e6;
  state.counters["freeing_MB"] = static_cast<double>(freeing) / 1e6;
  state.counters["peak_per_byte"] = static_cast<double>(peak) / static_cast<double>(text.size());
  state.counters["refused"] = refused ? 1 : 0;
}

// A probe's response body, read whole for its JSON extractors: at most 2 MiB are read.
constexpr std::size_t kProbeBodyLimit = 2u << 20;

std::vector<Shape> ProbeBodies() {
  return {
      {"numbers", [] { return Fill("[", "1", "]", kProbeBodyLimit); }},
      {"empty_arrays", [] { return Fill("[", "[]", "]", kProbeBodyLimit); }},
      {"empty_objects", [] { return Fill("[", "{}", "]", kProbeBodyLimit); }},
      {"empty_strings", [] { return Fill("[", R"("")", "]", kProbeBodyLimit); }},
      {"short_members", [] { return Members("{", "}", kProbeBodyLimit); }},
      {"depth_9990", [] { return Fill("[", Nested(9990), "]", kProbeBodyLimit); }},
      {"string_not_utf8_then_bad_escape",
       [] { return "[\"" + std::string(kProbeBodyLimit - 8, '\xff') + "\\q\"]"; }},
  };
}

void Register() {
  for (const Shape& shape : ProbeBodies()) {
    auto text = std::make_shared<std::string>(shape.make());
    benchmark::RegisterBenchmark((std::string("ReadJsonValue/2MiB_body/") + shape.name).c_str(),
                                 [text](benchmark::State& state) {
                                   Measure(state, *text, [](const std::string& body) {
                                     return encoding::ReadJsonValue(body);
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
  for (const Shape& shape : Shapes()) {
    auto text = std::make_shared<std::string>(shape.make());
    benchmark::RegisterBenchmark((std::string("ReadDirectives/") + shape.name).c_str(),
                                 [text](benchmark::State& state) {
                                   Measure(state, *text, [](const std::string& answer) {
                                     return encoding::ReadDirectives(answer);
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
    // The agent's reader before ReadDirectives: the whole value, refused past its budget.
    benchmark::RegisterBenchmark((std::string("ReadAnswer/") + shape.name).c_str(),
                                 [text](benchmark::State& state) {
                                   Measure(state, *text, [](const std::string& answer) {
                                     return encoding::ReadAnswer(answer);
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    benchmark::RegisterBenchmark((std::string("WholeValue/") + shape.name).c_str(),
                                 [text](benchmark::State& state) {
                                   Measure(state, *text, [](const std::string& answer) {
                                     return nlohmann::json::parse(answer, nullptr, false);
                                   });
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
  }
}

}  // namespace
}  // namespace orvo

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  orvo::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
