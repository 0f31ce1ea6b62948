// Conversions of the generic JSON values read from answers into the texts the agent uses.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace orvo::encoding {

// The member `key` of `object` when it is a JSON string; otherwise (another JSON type, a
// missing key, or `object` not being an object) the empty text.
std::string strVal(const nlohmann::json& object, std::string_view key);

// A number as Go's strconv.FormatFloat(value, 'g', -1, 64) writes it: the shortest digits that
// read back as the same double, in exponent form when the decimal exponent is below -4 or at
// least 6 (42, 0.5, 1e+06, 1.5e-05, -0, NaN, +Inf).
std::string NumberText(double value);

}  // namespace orvo::encoding
