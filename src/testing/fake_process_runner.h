// A process runner for tests: each run's end is a knob, and every run asked for is recorded.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace orvo::testkit {

// No child ever starts. A run is answered, in this order of precedence, by `answer_with` when
// set, else by `answer` with its output replaced by the next of `outputs` while any is left.
class FakeProcessRunner final : public platform::ProcessRunner {
 public:
  platform::ProcessResult Run(const platform::ProcessSpec& spec) override {
    if (record_specs) specs.push_back(spec);
    if (during_run) during_run();
    if (answer_with) return answer_with(spec);
    platform::ProcessResult result = answer;
    if (!outputs.empty()) {
      result.output = std::move(outputs.front());
      outputs.erase(outputs.begin());
    }
    return result;
  }

  // A child that exited with `code` after writing `output`.
  static platform::ProcessResult Exited(int code, std::string output = "") {
    platform::ProcessResult result;
    result.exit_code = code;
    result.output = std::move(output);
    return result;
  }
  // A child that could not start, as the real runner reports it.
  static platform::ProcessResult NotStarted(std::string error) {
    platform::ProcessResult result;
    result.start_error = std::move(error);
    return result;
  }

  platform::ProcessResult answer = Exited(0, "1\n");
  std::vector<std::string> outputs;  // taken in turn, before answer.output
  // Decides each run's end from what was asked (the fuzz targets answer from their input).
  std::function<platform::ProcessResult(const platform::ProcessSpec&)> answer_with;
  // Runs inside each run, as a child's running time would pass (tests move a clock here).
  std::function<void()> during_run;

  std::vector<platform::ProcessSpec> specs;  // every run asked for, in order
  // Off for tests that count the memory of many runs, which the record would distort.
  bool record_specs = true;
};

}  // namespace orvo::testkit
