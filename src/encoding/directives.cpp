#include "encoding/directives.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/saturate.h"
#include "base/unicode.h"
#include "encoding/answer.h"
#include "encoding/canonical_text.h"
#include "encoding/json_scanner.h"
#include "encoding/values.h"

namespace orvo::encoding {
namespace {

using Json = nlohmann::json;
using Token = JsonScanner::Token;
// A value as kept, or nothing when its reader would read it as a missing member.
using Kept = std::optional<Json>;

// A later member of the same name replaces an earlier one, and one that is not kept removes
// it, as when the whole object is read and the last of equal names wins.
void Put(Json& object, std::string_view name, Kept value) {
  if (value) {
    object[std::string(name)] = std::move(*value);
  } else {
    object.erase(std::string(name));
  }
}

// Whether asString of the member gives the empty text, for a member as kept: null, a string,
// a number or a boolean (an object or array is kept as its text).
bool TextIsEmpty(const Json& object, const char* name) {
  const Json& value = memberOrNull(object, name);
  return value.is_null() || (value.is_string() && value.get_ref<const std::string&>().empty());
}

// Whether the member, a string as kept, equals one of `words` (short lower-case ASCII words)
// once in lower case. Each letter of a word comes from one character of at most 4 bytes, so a
// longer text is not worth lowering.
bool LowerIsOneOf(const Json& object, const char* name,
                  std::initializer_list<std::string_view> words) {
  const auto member = object.find(name);
  if (member == object.end() || !member->is_string()) return false;
  const std::string& text = member->get_ref<const std::string&>();
  if (text.size() > 32) return false;
  const std::string lower = unicode::ToLower(text);
  return std::find(words.begin(), words.end(), lower) != words.end();
}

// The elements of one list as kept: at most kListItemLimit of them, then a trailing binary
// element when anything was left out that the agent still counts (see ListTail).
struct KeptList {
  Json list = Json::array();
  std::uint64_t others = 0;      // elements folded into the count
  std::uint64_t over_limit = 0;  // elements that would be kept, beyond the limit

  // An element still to be built is built anyway (its text must be read to be checked); one
  // beyond the limit is dropped at once.
  void Add(Json element) {
    if (list.size() < kListItemLimit) {
      list.push_back(std::move(element));
    } else {
      ++over_limit;
    }
  }

  Json Finish() && {
    if (others > 0 || over_limit > 0) list.push_back(ListTail(others, over_limit));
    return std::move(list);
  }

  // The binary element's subtype holds the folded count, its bytes (none when 0) the count
  // over the limit.
  static Json ListTail(std::uint64_t others, std::uint64_t over_limit) {
    Json::binary_t::container_type bytes(over_limit > 0 ? sizeof over_limit : 0);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<std::uint8_t>(over_limit >> (8 * i));
    }
    return Json::binary(std::move(bytes), others);
  }
};

// Reads the answer in one walk, building only what is kept. Each reading function takes the
// first token of a value and consumes the whole value.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), scanner_(text) {}

  // The directives; nothing when the text is not accepted or its top level is neither an
  // object nor null (CheckAnswer then says why).
  std::optional<Json> Answer() {
    const Token first = Next();
    if (first != Token::kBeginObject) {
      if (first == Token::kNull && Next() == Token::kEnd) return Json::object();
      return std::nullopt;
    }
    Json directives = Json::object();
    Members([&](std::string_view name, Token value) {
      if (name == "poll_interval_sec" || name == "network_poll_interval_sec" ||
          name == "heartbeat_interval_sec") {
        Put(directives, name, NumberOnly(value));
      } else if (name == "v" || name == "n" || name == "c") {
        Put(directives, name, StringOnly(value));
      } else if (name == "scp_deploy" || name == "scripts" || name == "probes") {
        directives.erase(std::string(name));  // before the new value is built beside it
        Kept list = name == "scp_deploy" ? DeployList(value)
                    : name == "scripts"  ? ScriptList(value)
                                         : ProbeList(value);
        Put(directives, name, std::move(list));
      } else {
        Skip(value);
      }
    });
    if (failed_ || Next() != Token::kEnd) return std::nullopt;
    return directives;
  }

 private:
  Token Next() {
    const Token token = scanner_.Next();
    if (token == Token::kError) failed_ = true;
    return token;
  }

  void Skip(Token first) {
    if (!scanner_.SkipValue(first)) failed_ = true;
  }

  // Calls member(name, first token of its value) for each member of the object just opened;
  // member consumes the value.
  template <typename Member>
  void Members(Member member) {
    for (Token token = Next(); token == Token::kKey; token = Next()) {
      const std::string name = scanner_.Text();
      const Token value = Next();
      if (failed_) return;
      member(std::string_view(name), value);
      if (failed_) return;
    }
  }

  // Calls element(first token) for each element of the array just opened.
  template <typename Element>
  void Elements(Element element) {
    for (Token token = Next(); token != Token::kEndArray && !failed_; token = Next()) {
      element(token);
    }
  }

  // ---- Single values, by how their reader reads them.

  // Read only when it is a number (is_number).
  Kept NumberOnly(Token first) {
    if (first == Token::kNumber) return Json(scanner_.Number());
    Skip(first);
    return std::nullopt;
  }

  // Read only when it is a string (strVal, is_string).
  Kept StringOnly(Token first) {
    if (first == Token::kString) return Json(scanner_.Text());
    Skip(first);
    return std::nullopt;
  }

  // Read only when it is JSON true.
  Kept TrueOnly(Token first) {
    if (first == Token::kTrue) return Json(true);
    Skip(first);
    return std::nullopt;
  }

  // Read with asString: null reads as a missing member; an object or an array as its text.
  Kept Text(Token first) {
    switch (first) {
      case Token::kString:
        return Json(scanner_.Text());
      case Token::kNumber:
        return Json(scanner_.Number());
      case Token::kTrue:
      case Token::kFalse:
        return Json(first == Token::kTrue);
      case Token::kBeginObject:
      case Token::kBeginArray: {
        const std::size_t begin = scanner_.TokenBegin();
        Skip(first);
        if (failed_) return std::nullopt;
        return Json(CanonicalText(text_.substr(begin, scanner_.TokenEnd() - begin)));
      }
      default:
        return std::nullopt;
    }
  }

  // Read with asFloat: numbers, and strings (which it parses); anything else reads as 0, as a
  // missing member does.
  Kept Float(Token first) {
    if (first == Token::kNumber) return Json(scanner_.Number());
    if (first == Token::kString) return Json(scanner_.Text());
    Skip(first);
    return std::nullopt;
  }

  // asBool of the value.
  bool Truth(Token first) {
    switch (first) {
      case Token::kTrue:
        return true;
      case Token::kNumber:
        return asBool(Json(scanner_.Number()));
      case Token::kString:
        return asBool(Json(scanner_.Text()));
      default:
        Skip(first);
        return false;
    }
  }

  // Read with asBool where a missing member reads as false.
  Kept TruthOnly(Token first) { return Truth(first) ? Kept(Json(true)) : std::nullopt; }

  // ---- The deployments: DeployFiles and deployOne.

  Kept DeployList(Token first) {
    if (first != Token::kBeginArray) {
      Skip(first);
      return std::nullopt;
    }
    KeptList kept;
    Elements([&](Token element) {
      if (element == Token::kBeginObject) {
        kept.Add(DeployItem());
      } else {
        Skip(element);
        ++kept.others;
      }
    });
    return std::move(kept).Finish();
  }

  Json DeployItem() {
    Json item = Json::object();
    Members([&](std::string_view name, Token value) {
      if (name == "deployment_id") {
        Put(item, name, NumberOnly(value));
      } else if (name == "rel_path" || name == "content_b64") {
        // A string, a number or a boolean is read as text; null, an array or an object as
        // the empty text, as a missing member.
        if (value == Token::kString || value == Token::kNumber || value == Token::kTrue ||
            value == Token::kFalse) {
          Put(item, name, Text(value));
        } else {
          Skip(value);
          item.erase(std::string(name));
        }
      } else if (name == "executable") {
        Put(item, name, TrueOnly(value));
      } else {
        Skip(value);
      }
    });
    return item;
  }

  // ---- The scripts: parseScripts and Runner::Collect.

  Kept ScriptList(Token first) {
    if (first != Token::kBeginArray) {
      Skip(first);
      return std::nullopt;
    }
    KeptList kept;
    Elements([&](Token element) {
      if (element != Token::kBeginObject) return Skip(element);
      Json script = Json::object();
      Members([&](std::string_view name, Token value) {
        if (name == "name" || name == "command" || name == "output_type") {
          Put(script, name, StringOnly(value));
        } else if (name == "interval_sec" || name == "timeout_sec") {
          Put(script, name, NumberOnly(value));
        } else if (name == "run_now") {
          Put(script, name, TrueOnly(value));
        } else {
          Skip(value);
        }
      });
      if (MayRun(script)) kept.Add(std::move(script));
    });
    return std::move(kept).Finish();
  }

  // Whether the runner would ever run the script: with a command, when asked to run now or on
  // an interval of a whole second or more. One it never runs changes nothing.
  static bool MayRun(const Json& script) {
    if (TextIsEmpty(script, "command")) return false;
    if (script.contains("run_now")) return true;
    const auto interval = script.find("interval_sec");
    return interval != script.end() && SaturatingInt64(interval->get<double>()) > 0;
  }

  // ---- The probes: ParseDefinitions, planReachability and runHTTP.

  Kept ProbeList(Token first) {
    if (first != Token::kBeginArray) {
      Skip(first);
      return std::nullopt;
    }
    KeptList kept;
    Elements([&](Token element) {
      if (element != Token::kBeginObject) return Skip(element);
      Json probe = Json::object();
      Members([&](std::string_view name, Token value) {
        if (name == "name") {
          Put(probe, name, Text(value));
        } else if (name == "probe_type") {
          // Compared in lower case with "icmp" and "http", which only a string can give.
          Put(probe, name, StringOnly(value));
        } else if (name == "id" || name == "interval_sec" || name == "timeout_sec") {
          Put(probe, name, Float(value));
        } else if (name == "run_pending") {
          Put(probe, name, TruthOnly(value));
        } else if (name == "config") {
          Put(probe, name, Config(value));
        } else {
          Skip(value);
        }
      });
      if (!TextIsEmpty(probe, "name") && LowerIsOneOf(probe, "probe_type", {"icmp", "http"})) {
        kept.Add(std::move(probe));
      }
    });
    return std::move(kept).Finish();
  }

  // A probe's configuration; an empty one reads as a missing one.
  Kept Config(Token first) {
    if (first != Token::kBeginObject) {
      Skip(first);
      return std::nullopt;
    }
    Json config = Json::object();
    Members([&](std::string_view name, Token value) {
      if (name == "target" || name == "url" || name == "method" || name == "body") {
        Put(config, name, Text(value));
      } else if (name == "tcp_fallback_port") {
        Put(config, name, Float(value));
      } else if (name == "prefer_icmp" || name == "tls_verify") {
        // Present or not decides as much as the value: asBool of a present one.
        Put(config, name, Json(Truth(value)));
      } else if (name == "headers") {
        Put(config, name, Headers(value));
      } else if (name == "auth") {
        Put(config, name, Auth(value));
      } else if (name == "assertions") {
        Put(config, name, Assertions(value));
      } else if (name == "extractors") {
        Put(config, name, Extractors(value));
      } else {
        Skip(value);
      }
    });
    if (config.empty()) return std::nullopt;
    return config;
  }

  // Every member becomes a request header with asString of its value (null gives an empty one).
  Kept Headers(Token first) {
    if (first != Token::kBeginObject) {
      Skip(first);
      return std::nullopt;
    }
    Json headers = Json::object();
    Members([&](std::string_view name, Token value) {
      Kept text = Text(value);
      headers[std::string(name)] = text ? std::move(*text) : Json();
    });
    if (headers.empty()) return std::nullopt;
    return headers;
  }

  // Sets a header only for the types "basic" and "bearer" (in any case).
  Kept Auth(Token first) {
    if (first != Token::kBeginObject) {
      Skip(first);
      return std::nullopt;
    }
    Json auth = Json::object();
    Members([&](std::string_view name, Token value) {
      if (name == "type") {
        Put(auth, name, StringOnly(value));
      } else if (name == "username" || name == "password" || name == "token") {
        Put(auth, name, Text(value));
      } else {
        Skip(value);
      }
    });
    if (!LowerIsOneOf(auth, "type", {"basic", "bearer"})) return std::nullopt;
    return auth;
  }

  // In order, the assertions that can fail; the first failing one decides.
  Kept Assertions(Token first) {
    if (first != Token::kBeginArray) {
      Skip(first);
      return std::nullopt;
    }
    Json list = Json::array();
    Elements([&](Token element) {
      if (element != Token::kBeginObject) return Skip(element);
      Json assertion = Json::object();
      Members([&](std::string_view name, Token value) {
        if (name == "kind") {
          Put(assertion, name, StringOnly(value));
        } else if (name == "values") {
          Put(assertion, name, StatusValues(value));
        } else if (name == "value" || name == "header") {
          Put(assertion, name, Text(value));
        } else {
          Skip(value);
        }
      });
      const Json& kind = memberOrNull(assertion, "kind");
      const bool can_fail = (kind == "status_in" && !memberOrNull(assertion, "values").empty()) ||
                            (kind == "body_contains" && !TextIsEmpty(assertion, "value")) ||
                            (kind == "header_equals" && !TextIsEmpty(assertion, "header"));
      if (can_fail) list.push_back(std::move(assertion));
    });
    if (list.empty()) return std::nullopt;
    return list;
  }

  // The values of "status_in": only whether one of them, through asFloat and truncation,
  // equals the status is asked, so each whole number is kept once (as a double, which gives
  // it back exactly through the same truncation).
  Kept StatusValues(Token first) {
    if (first != Token::kBeginArray) {
      Skip(first);
      return std::nullopt;
    }
    std::vector<std::int64_t> values;
    std::size_t distinct = 0;  // values[0, distinct) is sorted and without repeats
    auto compact = [&] {
      std::sort(values.begin(), values.end());
      values.erase(std::unique(values.begin(), values.end()), values.end());
      distinct = values.size();
    };
    Elements([&](Token element) {
      double value = 0;  // asFloat of anything but a number or a string
      if (element == Token::kNumber) {
        value = scanner_.Number();
      } else if (element == Token::kString) {
        value = asFloat(Json(scanner_.Text()));
      } else {
        Skip(element);
      }
      values.push_back(SaturatingInt64(value));
      if (values.size() >= 2 * distinct + 1024) compact();
    });
    compact();
    Json list = Json::array();
    for (const std::int64_t value : values) list.push_back(static_cast<double>(value));
    return list;
  }

  // In order, the extractors of a known kind; the later of two with the same key wins.
  Kept Extractors(Token first) {
    if (first != Token::kBeginArray) {
      Skip(first);
      return std::nullopt;
    }
    Json list = Json::array();
    Elements([&](Token element) {
      if (element != Token::kBeginObject) return Skip(element);
      Json extractor = Json::object();
      Members([&](std::string_view name, Token value) {
        if (name == "kind") {
          Put(extractor, name, StringOnly(value));
        } else if (name == "name" || name == "header" || name == "path") {
          Put(extractor, name, Text(value));
        } else {
          Skip(value);
        }
      });
      const Json& kind = memberOrNull(extractor, "kind");
      if (kind == "header" || kind == "json_path") list.push_back(std::move(extractor));
    });
    if (list.empty()) return std::nullopt;
    return list;
  }

  std::string_view text_;
  JsonScanner scanner_;
  bool failed_ = false;
};

// The text with every accepted string emptied, and the first string that is not accepted cut
// down to its opening quote and what follows its first bad byte. ReadAnswer fails on it as on
// the whole text, with the same error: each string keeps its kind and place, nothing in a
// string before its first bad byte decides how the string fails, and error texts name bytes,
// never offsets. Reading it costs only its few long tokens (numbers, the bad string's end).
std::string TextForErrors(std::string_view text) {
  // Walked twice: once for the size, so that the text is made without the copies of growing.
  std::string out;
  for (const bool write : {false, true}) {
    std::size_t size = 0;
    std::size_t copied = 0;  // text[0, copied) is done
    auto take = [&](std::string_view piece) {
      size += piece.size();
      if (write) out.append(piece);
    };
    std::size_t quote = text.find('"');
    for (; quote != std::string_view::npos; quote = text.find('"', copied)) {
      take(text.substr(copied, quote - copied));
      const JsonScanner::StringScan scan = JsonScanner::ScanString(text, quote);
      if (!scan.ok) {
        take("\"");
        take(text.substr(scan.at));
        break;
      }
      take("\"\"");
      copied = scan.at;
    }
    if (quote == std::string_view::npos) take(text.substr(copied));
    if (!write) out.reserve(size);
  }
  return out;
}

}  // namespace

Result<nlohmann::json> ReadDirectives(std::string_view text) {
  {
    Reader reader(text);
    if (std::optional<Json> directives = reader.Answer()) return std::move(*directives);
  }
  // What was built is gone; now only why the text is refused matters.
  if (Result<void> checked = CheckAnswer(TextForErrors(text)); !checked.ok()) {
    return checked.error();
  }
  if (Result<void> checked = CheckAnswer(text); !checked.ok()) return checked.error();
  return Error{"json: answer could not be read"};
}

namespace {

// The trailing element of a list as ReadDirectives keeps it, or null.
const Json::binary_t* ListTailOf(const Json& array) {
  if (!array.is_array() || array.empty() || !array.back().is_binary()) return nullptr;
  return &array.back().get_binary();
}

}  // namespace

std::size_t ElementCount(const nlohmann::json& array) {
  if (!array.is_array()) return 0;
  const Json::binary_t* tail = ListTailOf(array);
  if (tail == nullptr) return array.size();
  return array.size() - 1 + static_cast<std::size_t>(tail->subtype()) + ElementsOverLimit(array);
}

std::size_t ElementsOverLimit(const nlohmann::json& array) {
  const Json::binary_t* tail = ListTailOf(array);
  if (tail == nullptr) return 0;
  std::uint64_t over_limit = 0;
  for (std::size_t i = 0; i < tail->size() && i < sizeof over_limit; ++i) {
    over_limit |= static_cast<std::uint64_t>((*tail)[i]) << (8 * i);
  }
  return static_cast<std::size_t>(over_limit);
}

}  // namespace orvo::encoding
