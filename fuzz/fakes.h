// Fakes that answer from the fuzz input instead of touching the system: a pool of texts that
// the fakes take their answers from in turn, a process runner, a file hasher and the probe
// function. They check what they are asked as they go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/process.h"
#include "probes/probes.h"
#include "testing/fake_process_runner.h"

namespace orvo::fuzz {

// Answers in input order. Each answer starts with a byte that picks its kind; the rest is its
// text. When the input has run out, every fake gives its plain success.
class AnswerPool {
 public:
  explicit AnswerPool(std::vector<std::string_view> answers) : answers_(std::move(answers)) {}

  struct Answer {
    bool given = false;  // false once the input has run out
    unsigned char kind = 0;
    std::string_view text;
  };
  Answer Next();

 private:
  std::vector<std::string_view> answers_;
  std::size_t next_ = 0;
};

// Children that never start: each run gets its end from the pool (an exit with output, an exit
// status, a signal, the deadline, a start failure, too much output). The fake keeps every run
// asked for in `specs`; the pool must outlive it.
testkit::FakeProcessRunner PoolProcessRunner(AnswerPool& pool);

// A file hash from the pool: a digest, or the error of a file that cannot be read.
Result<std::string> PoolFileHash(AnswerPool& pool, const std::string& path);

// A probe run from the pool: up or down, an HTTP status, an error text, one extracted number.
probes::ProbeOutcome PoolProbeOutcome(AnswerPool& pool, const probes::Definition& definition);

}  // namespace orvo::fuzz
