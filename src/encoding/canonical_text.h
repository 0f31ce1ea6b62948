// The text asString gives an object or array, worked out from its JSON text without building
// the value.
#pragma once

#include <string>
#include <string_view>

namespace orvo::encoding {

// `json` must be one value that JsonScanner accepts. Returns what ReadJsonValue(json)->dump()
// writes (asString's form for objects and arrays): no white space, members in the byte order
// of their names with the last of equal names kept, every number as the double it reads as,
// strings as the answer reader reads them. Each byte of `json` is walked twice; the memory
// taken is the result and, for objects whose members need reordering, a record of their
// members' places (Windows' small stacks are safe: nothing recurses).
std::string CanonicalText(std::string_view json);

}  // namespace orvo::encoding
