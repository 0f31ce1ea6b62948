#include "encoding/values.h"

#include "base/ascii.h"
#include "base/unicode.h"
#include "encoding/float_text.h"
#include "encoding/parse_float.h"

namespace orvo::encoding {

std::string strVal(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto member = object.find(key);
  if (member == object.end() || !member->is_string()) return {};
  return member->get_ref<const std::string&>();
}

std::string NumberText(double value) {
  std::string text;
  AppendShortestG(text, value);
  return text;
}

const nlohmann::json& memberOrNull(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json kNull;
  if (!object.is_object()) return kNull;
  const auto member = object.find(key);
  return member == object.end() ? kNull : *member;
}

std::string asString(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::string:
      return value.get_ref<const std::string&>();
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return NumberText(value.get<double>());
    case nlohmann::json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      // Strings read from answers are valid UTF-8, so the replacing handler never acts; it
      // only keeps dump() from throwing.
      return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    default:
      return {};
  }
}

double asFloat(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    const Result<double> parsed = ParseFloat(value.get_ref<const std::string&>());
    return parsed.ok() ? *parsed : 0;
  }
  return 0;
}

bool asBool(const nlohmann::json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (text == "1") return true;
    if (text.size() != 4) return false;
    // No character outside ASCII folds to a letter of "true", so a byte-wise comparison
    // ignoring ASCII case is Go's strings.EqualFold here.
    static constexpr char kTrue[] = "true";
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = text[i];
      if (AsciiLower(c) != kTrue[i]) return false;
    }
    return true;
  }
  return false;
}

std::optional<double> toFloat(const nlohmann::json& value) {
  if (value.is_number()) return value.get<double>();
  if (!value.is_string()) return std::nullopt;
  const Result<double> parsed = ParseFloat(unicode::TrimSpace(value.get_ref<const std::string&>()));
  if (!parsed.ok()) return std::nullopt;
  return *parsed;
}

}  // namespace orvo::encoding
