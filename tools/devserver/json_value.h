// Generic JSON values written with the agent's own JSON writer, and YAML read as JSON.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "encoding/json_writer.h"

namespace orvo::devserver {

// Writes value with the writer: members in the value's (sorted) key order, integers as
// integers, other numbers as Go writes a float64.
void WriteJsonValue(encoding::JsonWriter& writer, const nlohmann::json& value);

// The value as JSON text without white space.
Result<std::string> JsonText(const nlohmann::json& value);

// A YAML document as a generic JSON value. Quoted scalars and scalars tagged !!str are
// strings; plain scalars read as YAML 1.2's core schema does (null, true/false, integers in
// decimal, 0x and 0o form, decimal floats), anything else as a string; .inf and .nan stay
// strings since JSON cannot carry them. A key given twice in one mapping is an error. An
// empty document is null. Errors carry yaml-cpp's position text.
Result<nlohmann::json> YamlToJson(std::string_view text);

}  // namespace orvo::devserver
