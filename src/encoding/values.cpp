#include "encoding/values.h"

#include "encoding/float_text.h"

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

}  // namespace orvo::encoding
