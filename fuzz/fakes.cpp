/*
 * Turns fuzz input into results for processes, file hashes and probes. The fakes share one
 * AnswerPool by reference, so the order in which the tested code asks decides which answer each
 * request gets. The process and probe fakes check the request first, then take one answer and map
 * its kind byte to an outcome. Kind 0, which an exhausted pool gives, maps to success in each of
 * them.
 */
#include "fakes.h"

#include "fuzz_support.h"

#include "base/ascii.h"

namespace orvo::fuzz {

AnswerPool::Answer AnswerPool::Next() {
  if (next_ >= answers_.size()) return {};
  std::string_view text = answers_[next_++];
  Answer answer;
  answer.given = true;
  // An empty part still uses up a turn: it comes back as given with kind 0, unlike the default
  // Answer returned past the end.
  if (!text.empty()) {
    answer.kind = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
  }
  answer.text = text;
  return answer;
}

namespace {

platform::ProcessResult PoolProcessResult(AnswerPool& pool, const platform::ProcessSpec& spec) {
  FUZZ_CHECK(!spec.argv.empty() && !spec.argv.front().empty(), "no program to run");
  FUZZ_CHECK(spec.timeout.count() > 0, std::to_string(spec.timeout.count()));

  const AnswerPool::Answer answer = pool.Next();
  platform::ProcessResult result;
  result.output = std::string(answer.text);
  switch (answer.kind % 8) {
    case 0:
    case 1:
    case 2:
      result.exit_code = 0;
      break;
    case 3:
      // Kinds 3, 11 and so on up to 251 give exit codes 1 to 32, so this case never reports a zero
      // exit.
      result.exit_code = 1 + answer.kind / 8;
      break;
    case 4:
      result.term_signal = 9;
      break;
    case 5:
      result.timed_out = true;
      result.term_signal = 9;
      break;
    case 6:
      // The real runner always says why a child did not start.
      result.start_error =
          answer.text.empty() ? "fork/exec /bin/sh: permission denied" : std::string(answer.text);
      result.output.clear();
      break;
    default:
      result.exit_code = 0;
      result.output_exceeded = true;
      break;
  }
  return result;
}

}  // namespace

testkit::FakeProcessRunner PoolProcessRunner(AnswerPool& pool) {
  testkit::FakeProcessRunner processes;
  processes.answer_with = [&pool](const platform::ProcessSpec& spec) {
    return PoolProcessResult(pool, spec);
  };
  return processes;
}

Result<std::string> PoolFileHash(AnswerPool& pool, const std::string& path) {
  const AnswerPool::Answer answer = pool.Next();
  if (answer.kind % 4 == 3) return Error{"open " + path + ": no such file or directory"};
  std::string digest;
  for (std::size_t i = 0; i < 32; ++i) {
    // Text shorter than 32 bytes is filled up with the index: "ab" gives 6162, then 02, 03 and on
    // to 1f. The digest is 64 hex digits whatever the text.
    AppendLowerHex(digest, static_cast<unsigned char>(i < answer.text.size() ? answer.text[i] : i));
  }
  return digest;
}

probes::ProbeOutcome PoolProbeOutcome(AnswerPool& pool, const probes::Definition& definition) {
  FUZZ_CHECK(!definition.Name.empty(), "a probe without a name ran");
  FUZZ_CHECK(definition.ProbeType == "icmp" || definition.ProbeType == "http",
             definition.ProbeType);
  FUZZ_CHECK(definition.IntervalSec >= 5 && definition.TimeoutSec >= 1, definition.Name);
  FUZZ_CHECK(definition.Config.is_object(), definition.Config.dump());

  const AnswerPool::Answer answer = pool.Next();
  probes::ProbeOutcome outcome;
  // The low bits act independently: kind 7 on an http probe is down with the text as its error,
  // has status 107, and extracts 7 under the slug of that same text.
  outcome.up = (answer.kind & 1) == 0;
  outcome.latencyMs = answer.kind * 1.5;
  if (definition.ProbeType == "http" && (answer.kind & 2) != 0)
    outcome.httpStatus = 100 + answer.kind;
  if (!outcome.up) outcome.error = std::string(answer.text);
  if ((answer.kind & 4) != 0) outcome.extracts[probes::slugify(answer.text)] = answer.kind;
  return outcome;
}

}  // namespace orvo::fuzz
