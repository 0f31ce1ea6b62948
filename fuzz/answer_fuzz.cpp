// The answer reader on arbitrary bytes: both entry points agree with each other, every value
// they return is clean (valid UTF-8, finite doubles) and reads back the same after writing,
// and no error text could break a log line.
#include <string>

#include "encoding/answer.h"
#include "fuzz_support.h"

using orvo::fuzz::CheckReaderTree;
using orvo::fuzz::HasControlByte;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = orvo::fuzz::AsText(data, size);
  const auto answer = orvo::encoding::ReadAnswer(text);
  const auto value = orvo::encoding::ReadJsonValue(text);

  for (const auto* result : {&answer, &value}) {
    if (!result->ok()) {
      const std::string& message = result->error().message;
      FUZZ_CHECK(!message.empty(), "empty error text");
      FUZZ_CHECK(!HasControlByte(message), message);
    }
  }

  if (answer.ok()) {
    FUZZ_CHECK(answer->is_object(), answer->dump());
    FUZZ_CHECK(value.ok(), value.error().message);
    FUZZ_CHECK(value->is_null() ? answer->empty() : *answer == *value, "the two readers disagree");
  }
  if (!value.ok()) return 0;

  const std::string problem = CheckReaderTree(*value);
  FUZZ_CHECK(problem.empty(), problem);
  // Only the kind of the top level separates the two readers.
  if (value->is_object() || value->is_null()) {
    FUZZ_CHECK(answer.ok(), answer.error().message);
  } else {
    FUZZ_CHECK(!answer.ok() && answer.error().message.find("cannot unmarshal") != std::string::npos,
               answer.ok() ? std::string("accepted") : answer.error().message);
  }

  // What was read writes out as JSON that reads back to the same value.
  const std::string written = value->dump();
  const auto reread = orvo::encoding::ReadJsonValue(written);
  FUZZ_CHECK(reread.ok(), reread.error().message + " for " + written);
  FUZZ_CHECK(*reread == *value, written);
  return 0;
}
