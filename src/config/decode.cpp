#include "config/decode.h"

#include <yaml-cpp/depthguard.h>
#include <yaml-cpp/yaml.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <variant>
#include <vector>

#include "base/saturate.h"
#include "base/unicode.h"
#include "config/plain_scalar.h"
#include "config/yaml_leniency.h"

namespace orvo::config {
namespace {

using Kind = PlainScalar::Kind;

constexpr std::string_view kCoreTagPrefix = "tag:yaml.org,2002:";
// Merge keys can chain through aliases and repeat the same mapping; these bound the work.
constexpr int kMaxMergeDepth = 32;
constexpr int kMaxMergedMappings = 1000;

// A value inside an error message: quoted, control bytes and bytes that are not UTF-8 escaped,
// long texts cut short before the character that passes 40 bytes (never inside one).
std::string Quote(std::string_view text) {
  constexpr std::size_t kLongest = 40;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size();) {
    const unicode::Rune rune = unicode::DecodeRune(text.substr(i));
    if (i + rune.size > kLongest) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool not_utf8 = rune.value == unicode::kReplacement && rune.size == 1;
    if (byte < 0x20 || byte == 0x7F || not_utf8) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      if (byte == '"' || byte == '\\') out += '\\';
      out.append(text.substr(i, rune.size));
    }
    i += rune.size;
  }
  return out + "\"";
}

// yaml-cpp's message fit for the log. Its "unknown escape character: C" shows the raw byte it
// stopped at: the first byte of a multi-byte character, or its end-of-input marker 0x04 (the
// text itself holds no control characters; CheckCharacters refused them), which can only end
// a double-quoted scalar that is still open.
std::string YamlMessage(const std::string& message) {
  constexpr char kEndOfInputMarker = '\x04';
  if (message.find(kEndOfInputMarker) != std::string::npos) {
    return "quoted text is not closed before the end of the file";
  }
  return unicode::ToValidUtf8(unicode::EscapeControls(message));
}

// The one call into yaml-cpp that can throw.
Result<YAML::Node> ParseYaml(std::string_view text) {
  try {
    return YAML::Load(std::string(text));
  } catch (const YAML::DeepRecursion& e) {
    // Its own message is a misleading "bad file".
    return Error{"yaml: " + LineText(e.mark.line) + ": nesting too deep"};
  } catch (const YAML::Exception& e) {
    if (e.mark.is_null()) return Error{"yaml: " + YamlMessage(e.msg)};
    return Error{"yaml: " + LineText(e.mark.line) + ": " + YamlMessage(e.msg)};
  } catch (const std::exception& e) {
    return Error{std::string("yaml: ") + e.what()};
  }
}

using FieldRef = std::variant<std::monostate, std::string*, std::int64_t*, bool*>;

FieldRef FindField(DecodedConfig& out, std::string_view key) {
  Config& c = out.settings;
  if (key == "server_url") return &c.ServerURL;
  if (key == "agent_token") return &c.AgentToken;
  if (key == "interval_sec") return &c.IntervalSec;
  if (key == "network_interval_sec") return &c.NetworkIntervalSec;
  if (key == "heartbeat_interval_sec") return &c.HeartbeatIntervalSec;
  if (key == "hostname") return &c.Hostname;
  if (key == "install_dir") return &c.InstallDir;
  if (key == "agent_scp_dir") return &c.AgentScpDir;
  if (key == "scripts_sync_interval_sec") return &c.ScriptsSyncInterval;
  if (key == "insecure_tls") return &c.InsecureTLS;
  if (key == "payload_key") return &c.PayloadKey;
  if (key == "encrypt_payload") return &c.EncryptPayload;
  if (key == "scripts_dir") return &out.legacyScriptsDir;
  return std::monostate{};
}

bool IsMergeKey(const YAML::Node& key) {
  return key.IsScalar() && key.Scalar() == "<<" &&
         (key.Tag() == "?" || key.Tag() == std::string(kCoreTagPrefix) + "merge");
}

// What a node holds, for "wants an integer, not ...".
std::string Describe(const YAML::Node& node, const PlainScalar& value) {
  if (node.IsSequence()) return "a list";
  if (node.IsMap()) return "a mapping";
  switch (value.kind) {
    case Kind::kBool:
      return "the boolean " + node.Scalar();
    case Kind::kInt:
    case Kind::kUnsignedInt:
      return "the integer " + Quote(node.Scalar());
    case Kind::kFloat:
      return "the number " + Quote(node.Scalar());
    default:
      return "the text " + Quote(node.Scalar());
  }
}

// The reader takes any float up to 2^63 for an integer field and converts it as the CPU does,
// which differs between machines beyond the int64 range; this one saturates ("-.inf" reads
// as the minimum, "9.3e18" is refused, 2^63 itself reads as the maximum).
std::optional<std::int64_t> FloatToInt64(double value) {
  constexpr double kTwoTo63 = 9223372036854775808.0;
  if (std::isnan(value) || value > kTwoTo63) return std::nullopt;
  return SaturatingInt64(value);
}

// The boolean words of YAML 1.1 that the reader still takes for a boolean field, quoted or not.
std::optional<bool> OldBooleanWord(std::string_view text) {
  for (std::string_view word : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
    if (text == word) return true;
  }
  for (std::string_view word : {"n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
    if (text == word) return false;
  }
  return std::nullopt;
}

class Decoder {
 public:
  explicit Decoder(DecodedConfig& out) : out_(out) {}

  void DecodeDocument(const YAML::Node& root) {
    if (root.IsNull()) return;  // empty, comments only, "~" or a bare "---"
    if (!root.IsMap()) {
      const bool plain = root.IsScalar() && root.Tag() == "?";
      const PlainScalar value = plain ? ResolvePlainScalar(root.Scalar()) : PlainScalar{};
      AddError(root, "the top level must be a mapping of settings, not " + Describe(root, value));
      return;
    }
    DecodeMapping(root, nullptr, 0);
  }

  const std::vector<std::string>& errors() const { return errors_; }

 private:
  void AddError(const YAML::Node& node, const std::string& message) {
    errors_.push_back(LineText(node.Mark().line) + ": " + message);
  }

  // claimed is null for the top level; within merged mappings it holds the keys already
  // given, which win over the ones merged in.
  void DecodeMapping(const YAML::Node& mapping, std::set<std::string>* claimed, int depth) {
    if (HasRepeatedKey(mapping)) return;
    std::optional<YAML::Node> merge_source;
    for (const auto& pair : mapping) {
      if (IsMergeKey(pair.first)) {
        merge_source.emplace(pair.second);
        continue;
      }
      const std::optional<std::string> key = KeyText(pair.first);
      if (!key) continue;
      if (claimed != nullptr && !claimed->insert(*key).second) continue;
      DecodeField(*key, pair.second);
    }
    if (!merge_source) return;
    if (claimed != nullptr) {
      Merge(*merge_source, *claimed, depth);
      return;
    }
    std::set<std::string> own_keys;
    for (const auto& pair : mapping) {
      if (pair.first.IsScalar()) own_keys.insert(pair.first.Scalar());
    }
    Merge(*merge_source, own_keys, depth);
  }

  void Merge(const YAML::Node& source, std::set<std::string>& claimed, int depth) {
    if (depth >= kMaxMergeDepth) {
      AddError(source, "merge keys nested too deeply");
      return;
    }
    auto merge_one = [&](const YAML::Node& mapping) {
      if (!mapping.IsMap()) {
        AddError(mapping, "a merge key \"<<\" takes a mapping or a list of mappings");
        return false;
      }
      if (++merged_mappings_ > kMaxMergedMappings) {
        AddError(mapping, "too many merged mappings");
        return false;
      }
      DecodeMapping(mapping, &claimed, depth + 1);
      return true;
    };
    if (!source.IsSequence()) {
      merge_one(source);
      return;
    }
    for (const auto& element : source) {
      if (!merge_one(element)) return;
    }
  }

  // A key counts as repeated when its text is the same, quoted or not, as the reader compares
  // them; keys without text (null) all count as the same key.
  bool HasRepeatedKey(const YAML::Node& mapping) {
    std::map<std::string, int> first_line;
    bool repeated = false;
    for (const auto& pair : mapping) {
      const YAML::Node& key = pair.first;
      if (!key.IsScalar() && !key.IsNull()) continue;  // refused by KeyText
      const std::string text = key.IsNull() ? std::string() : key.Scalar();
      const std::string identity = (key.IsNull() ? "null:" : "text:") + text;
      const auto [it, inserted] = first_line.emplace(identity, key.Mark().line);
      if (!inserted) {
        AddError(key, "mapping key " + Quote(text) + " already defined at " + LineText(it->second));
        repeated = true;
      }
    }
    return repeated;
  }

  // The key's text; nothing for a null key, which the reader skips.
  std::optional<std::string> KeyText(const YAML::Node& key) {
    if (key.IsNull()) return std::nullopt;
    if (!key.IsScalar()) {
      AddError(key, "a key must be a text, not " + Describe(key, PlainScalar{}));
      return std::nullopt;
    }
    if (!Resolve(key)) return std::nullopt;
    return key.Scalar();
  }

  // What a scalar holds once its tag is taken into account; nothing (with an error) when an
  // explicit tag does not fit the text.
  std::optional<PlainScalar> Resolve(const YAML::Node& scalar) {
    const std::string& tag = scalar.Tag();
    if (tag == "?") return ResolvePlainScalar(scalar.Scalar());
    // "!" marks a quoted or block scalar; local tags ("!x") and the core tags other than the
    // ones below (!!str, !!null, !!timestamp) leave the text as it is.
    if (!std::string_view(tag).starts_with(kCoreTagPrefix)) return PlainScalar{};
    const std::string_view name = std::string_view(tag).substr(kCoreTagPrefix.size());
    if (name == "binary") {
      AddError(scalar, "!!binary values are not supported");
      return std::nullopt;
    }
    if (name != "bool" && name != "int" && name != "float") return PlainScalar{};
    PlainScalar value = ResolvePlainScalar(scalar.Scalar());
    if (name == "float" && value.kind == Kind::kInt) {
      value.kind = Kind::kFloat;
      value.number = static_cast<double>(value.integer);
    }
    const bool fits =
        (name == "bool" && value.kind == Kind::kBool) ||
        (name == "int" && (value.kind == Kind::kInt || value.kind == Kind::kUnsignedInt)) ||
        (name == "float" && value.kind == Kind::kFloat);
    if (!fits) {
      // The text is left out: the value may be a secret (payload_key).
      AddError(scalar, "value does not fit its tag !!" + std::string(name));
      return std::nullopt;
    }
    return value;
  }

  void DecodeField(const std::string& key, const YAML::Node& value) {
    const FieldRef field = FindField(out_, key);
    if (std::holds_alternative<std::monostate>(field)) return;
    if (value.IsNull()) return;  // "key:", "key: ~", "key: null" keep the default
    const char* wanted = std::holds_alternative<std::string*>(field)    ? "a text"
                         : std::holds_alternative<std::int64_t*>(field) ? "an integer"
                                                                        : "a boolean";
    if (!value.IsScalar()) {
      AddError(value, key + " wants " + wanted + ", not " + Describe(value, PlainScalar{}));
      return;
    }
    const std::optional<PlainScalar> resolved = Resolve(value);
    if (!resolved || resolved->kind == Kind::kNull) return;
    auto wrong_kind = [&] {
      AddError(value, key + " wants " + wanted + ", not " + Describe(value, *resolved));
    };
    if (auto* text = std::get_if<std::string*>(&field)) {
      // Any scalar reads as its own text: "007" stays "007".
      **text = value.Scalar();
    } else if (auto* integer = std::get_if<std::int64_t*>(&field)) {
      std::optional<std::int64_t> number;
      if (resolved->kind == Kind::kInt) number = resolved->integer;
      if (resolved->kind == Kind::kFloat) number = FloatToInt64(resolved->number);
      if (number) {
        **integer = *number;
      } else if (resolved->kind == Kind::kFloat || resolved->kind == Kind::kUnsignedInt) {
        AddError(value, key + ": " + Quote(value.Scalar()) + " is out of the integer range");
      } else {
        wrong_kind();
      }
    } else if (auto* boolean = std::get_if<bool*>(&field)) {
      std::optional<bool> flag;
      if (resolved->kind == Kind::kBool) flag = resolved->boolean;
      if (resolved->kind == Kind::kText) flag = OldBooleanWord(value.Scalar());
      if (flag) {
        **boolean = *flag;
      } else {
        wrong_kind();
      }
    }
  }

  DecodedConfig& out_;
  std::vector<std::string> errors_;
  int merged_mappings_ = 0;
};

}  // namespace

Result<DecodedConfig> DecodeConfig(std::string_view text) {
  if (auto bad = CheckCharacters(text)) return Error{"yaml: " + *bad};
  Result<YAML::Node> root = ParseYaml(text);
  if (!root.ok()) return root.error();
  if (auto unclosed = CheckLastQuoteClosed(*root, text)) return Error{"yaml: " + *unclosed};

  DecodedConfig decoded;
  decoded.settings.InstallDir = std::string(kDefaultInstallDir);
  decoded.settings.AgentScpDir = DefaultScpDir();
  Decoder decoder(decoded);
  decoder.DecodeDocument(*root);
  if (decoder.errors().empty()) return decoded;
  std::string message = "yaml: ";
  for (std::size_t i = 0; i < decoder.errors().size(); ++i) {
    if (i > 0) message += "; ";
    message += decoder.errors()[i];
  }
  return Error{std::move(message)};
}

}  // namespace orvo::config
