// Conversions of the generic JSON values read from answers into the texts, numbers and flags
// the agent uses. Loosely typed input is never refused: a value of the wrong kind converts to
// the empty text, 0 or false.
#pragma once

#include <optional>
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

// The member `key` of `object`, or a null value when `object` is not an object or lacks the
// key. The conversions below treat a missing member and a JSON null alike.
const nlohmann::json& memberOrNull(const nlohmann::json& object, std::string_view key);

// Null gives the empty text; a string gives itself; a number its NumberText; a boolean "true"
// or "false"; an object or an array its compact JSON text.
std::string asString(const nlohmann::json& value);

// A number gives itself; a string is read by ParseFloat without trimming (so "inf" and "nan"
// are read too) and gives 0 when that fails; anything else gives 0.
double asFloat(const nlohmann::json& value);

// A boolean gives itself; a number gives true unless it is 0 (NaN is true); a string gives true
// when it is "1" or "true" in any letter case; anything else gives false.
bool asBool(const nlohmann::json& value);

// A number as such, when the value is numeric: a JSON number, or a string that ParseFloat
// reads after surrounding Unicode white space (unicode::IsSpace) is trimmed, as Go's
// strings.TrimSpace trims it. The number may be an infinity or NaN when the string spells one.
std::optional<double> toFloat(const nlohmann::json& value);

}  // namespace orvo::encoding
