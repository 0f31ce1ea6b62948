#include "devserver/json_value.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace orvo::devserver {
namespace {

using Json = nlohmann::json;

// Deeper YAML than this is refused rather than followed, so a hand-written file cannot
// exhaust the stack.
constexpr int kMaxYamlDepth = 200;

bool IsNullWord(std::string_view text) {
  return text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL";
}

std::optional<bool> BoolWord(std::string_view text) {
  if (text == "true" || text == "True" || text == "TRUE") return true;
  if (text == "false" || text == "False" || text == "FALSE") return false;
  return std::nullopt;
}

bool ParseWhole(std::string_view text, std::uint64_t& out, int base) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc() && ptr == end;
}

bool ParseWhole(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end;
}

std::optional<Json> IntegerWord(std::string_view text) {
  bool negative = false;
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'o')) {
    if (text[0] == '+' || text[0] == '-') return std::nullopt;  // no sign in these forms
    base = digits[1] == 'x' ? 16 : 8;
    digits.remove_prefix(2);
  }
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  if (!ParseWhole(digits, magnitude, base)) return std::nullopt;
  if (!negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX)) {
    return Json(static_cast<std::int64_t>(magnitude));
  }
  if (negative && magnitude <= static_cast<std::uint64_t>(INT64_MAX) + 1) {
    return Json(static_cast<std::int64_t>(0 - magnitude));
  }
  return std::nullopt;  // too large for an integer: read as a float below
}

// YAML 1.2 core floats: [-+]? ( . digits | digits ( . digits? )? ) ( [eE] [-+]? digits )?
std::optional<Json> FloatWord(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const auto digits = [&] {
    const std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - start;
  };
  std::size_t mantissa = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (digits() == 0) return std::nullopt;
  }
  if (i != text.size()) return std::nullopt;
  std::string_view number = text;
  if (number[0] == '+') number.remove_prefix(1);
  double value = 0;
  if (!ParseWhole(number, value)) return std::nullopt;  // out of a double's range
  return Json(value);
}

Json PlainScalar(const std::string& text) {
  if (IsNullWord(text)) return nullptr;
  if (auto flag = BoolWord(text)) return *flag;
  if (auto integer = IntegerWord(text)) return *integer;
  if (auto number = FloatWord(text)) return *number;
  return text;
}

Result<Json> Convert(const YAML::Node& node, int depth) {
  if (depth > kMaxYamlDepth) return Error{"yaml nested too deeply"};
  switch (node.Type()) {
    case YAML::NodeType::Undefined:
    case YAML::NodeType::Null:
      return Json(nullptr);
    case YAML::NodeType::Scalar:
      if (node.Tag() == "!" || node.Tag() == "tag:yaml.org,2002:str") return Json(node.Scalar());
      return PlainScalar(node.Scalar());
    case YAML::NodeType::Sequence: {
      Json array = Json::array();
      for (const auto& element : node) {
        auto converted = Convert(element, depth + 1);
        if (!converted.ok()) return converted;
        array.push_back(std::move(*converted));
      }
      return array;
    }
    case YAML::NodeType::Map: {
      Json object = Json::object();
      for (const auto& pair : node) {
        if (!pair.first.IsScalar()) {
          return Error{"line " + std::to_string(pair.first.Mark().line + 1) +
                       ": mapping keys must be plain texts"};
        }
        const std::string& key = pair.first.Scalar();
        if (object.contains(key)) {
          return Error{"line " + std::to_string(pair.first.Mark().line + 1) + ": key \"" + key +
                       "\" given twice"};
        }
        auto converted = Convert(pair.second, depth + 1);
        if (!converted.ok()) return converted;
        object[key] = std::move(*converted);
      }
      return object;
    }
  }
  return Json(nullptr);
}

}  // namespace

void WriteJsonValue(encoding::JsonWriter& writer, const nlohmann::json& value) {
  switch (value.type()) {
    case Json::value_t::object:
      writer.BeginObject();
      for (const auto& [key, member] : value.items()) {
        writer.Key(key);
        WriteJsonValue(writer, member);
      }
      writer.EndObject();
      return;
    case Json::value_t::array:
      writer.BeginArray();
      for (const auto& element : value) WriteJsonValue(writer, element);
      writer.EndArray();
      return;
    case Json::value_t::string:
      writer.String(value.get_ref<const std::string&>());
      return;
    case Json::value_t::boolean:
      writer.Bool(value.get<bool>());
      return;
    case Json::value_t::number_integer:
      writer.Integer(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number <= static_cast<std::uint64_t>(INT64_MAX)) {
        writer.Integer(static_cast<std::int64_t>(number));
      } else {
        writer.Number(static_cast<double>(number));
      }
      return;
    }
    case Json::value_t::number_float:
      writer.Number(value.get<double>());
      return;
    case Json::value_t::null:
    case Json::value_t::discarded:
    case Json::value_t::binary:
      writer.Null();
      return;
  }
}

Result<std::string> JsonText(const nlohmann::json& value) {
  encoding::JsonWriter writer;
  WriteJsonValue(writer, value);
  return std::move(writer).Finish();
}

Result<nlohmann::json> YamlToJson(std::string_view text) {
  YAML::Node document;
  try {
    document = YAML::Load(std::string(text));
  } catch (const YAML::Exception& e) {
    return Error{e.what()};
  }
  return Convert(document, 0);
}

}  // namespace orvo::devserver
