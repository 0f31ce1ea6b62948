// Whole JSON values as Go's encoding/json reads them: an answer's text becomes a generic JSON
// object (the agent itself reads its answers with ReadDirectives, directives.h).
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace orvo::encoding {

// Reads an answer as Go's encoding/json would into a map: invalid UTF-8 inside strings reads
// as U+FFFD, `null` gives an empty object, and any other top level (array, string, number,
// garbage) is an error. Never crashes: nesting deeper than 10,000 levels and answers that
// would need excessive memory are refused with an error.
Result<nlohmann::json> ReadAnswer(std::string_view text);

// Reads any JSON value as Go's encoding/json would into an interface{} (a response body
// searched by a probe): the same rules and limits as ReadAnswer, but every top level is kept
// and `null` stays null.
Result<nlohmann::json> ReadJsonValue(std::string_view text);

// What ReadAnswer says of the text, worked out without building the value: the same errors,
// except that nothing is refused for the memory the value would need. Only the parser's buffers
// and, for text that is not UTF-8, a copy with the replacements are held.
Result<void> CheckAnswer(std::string_view text);

}  // namespace orvo::encoding
