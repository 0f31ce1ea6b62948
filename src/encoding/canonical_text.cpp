#include "encoding/canonical_text.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "encoding/json_scanner.h"

namespace orvo::encoding {
namespace {

using Json = nlohmann::json;
using Token = JsonScanner::Token;

// A member of an object, by offsets: its name in the object's name store, its value in the
// text. The text is at most 16 MiB plus one byte, so 32 bits hold every offset.
struct Member {
  std::uint32_t name_begin;
  std::uint32_t name_size;
  std::uint32_t value_begin;
  std::uint32_t value_end;
};

// An object whose members are not already in the order dump writes them (or repeat a name):
// where it starts in the text and its members in the written order, repeats left out.
struct Reordered {
  std::size_t begin;
  std::string names;  // the members' names, read as the answer reader reads them
  std::vector<Member> members;

  std::string_view Name(const Member& member) const {
    return std::string_view(names).substr(member.name_begin, member.name_size);
  }
};

// An object still open during the first walk. Its members and their names are the tails of
// stacks shared by all open objects, so that a level of nesting costs no allocation of its own.
struct OpenObject {
  std::size_t begin;
  std::size_t first_member;  // its members are members[first_member, end)
  std::size_t names_begin;   // their names are names[names_begin, end)
  bool ordered;              // every name so far after the one before it
};

// First walk: every object whose members dump would write in another order, in text order.
std::vector<Reordered> FindReordered(std::string_view json) {
  std::vector<Reordered> found;
  std::vector<OpenObject> objects;
  std::vector<Member> members;  // of the open objects, the innermost last
  std::string names;            // their names, read as the answer reader reads them
  std::vector<bool> in_object;  // per open container: an object (else an array)
  JsonScanner scanner(json);
  auto name_of = [&](const Member& member) {
    return std::string_view(names).substr(member.name_begin, member.name_size);
  };
  auto value_done = [&] {
    if (!in_object.empty() && in_object.back()) {
      members.back().value_end = static_cast<std::uint32_t>(scanner.TokenEnd());
    }
  };
  auto value_starts = [&] {
    if (!in_object.empty() && in_object.back()) {
      members.back().value_begin = static_cast<std::uint32_t>(scanner.TokenBegin());
    }
  };
  for (Token token = scanner.Next(); token != Token::kEnd && token != Token::kError;
       token = scanner.Next()) {
    switch (token) {
      case Token::kBeginObject:
        value_starts();
        in_object.push_back(true);
        objects.push_back({scanner.TokenBegin(), members.size(), names.size(), true});
        break;
      case Token::kBeginArray:
        value_starts();
        in_object.push_back(false);
        break;
      case Token::kKey: {
        OpenObject& object = objects.back();
        const std::size_t name_begin = names.size();
        AppendStringContents(names, json.substr(scanner.TokenBegin() + 1,
                                                scanner.TokenEnd() - scanner.TokenBegin() - 2));
        const Member member{static_cast<std::uint32_t>(name_begin),
                            static_cast<std::uint32_t>(names.size() - name_begin), 0, 0};
        if (object.ordered && members.size() > object.first_member) {
          object.ordered = name_of(members.back()) < name_of(member);
        }
        members.push_back(member);
        break;
      }
      case Token::kEndObject: {
        const OpenObject object = objects.back();
        objects.pop_back();
        in_object.pop_back();
        if (!object.ordered) {
          // In place: by name, and of equal names only the last one in the text, which is
          // the one the reader keeps.
          const auto first = members.begin() + static_cast<std::ptrdiff_t>(object.first_member);
          std::sort(first, members.end(), [&](const Member& a, const Member& b) {
            const std::string_view x = name_of(a);
            const std::string_view y = name_of(b);
            return x < y || (x == y && a.value_begin < b.value_begin);
          });
          auto kept = first;
          for (auto it = first; it != members.end(); ++it) {
            if (it + 1 != members.end() && name_of(*it) == name_of(*(it + 1))) continue;
            *kept++ = *it;
          }
          members.erase(kept, members.end());
          Reordered reordered{.begin = object.begin, .names = {}, .members = {}};
          if (object.first_member == 0 && object.names_begin == 0) {
            reordered.names = std::move(names);
            reordered.members = std::move(members);
            names.clear();
            members.clear();
          } else {
            reordered.names = names.substr(object.names_begin);
            reordered.members.assign(first, members.end());
            for (Member& member : reordered.members) {
              member.name_begin -= static_cast<std::uint32_t>(object.names_begin);
            }
          }
          found.push_back(std::move(reordered));
        }
        members.resize(object.first_member);
        names.resize(object.names_begin);
        value_done();
        break;
      }
      case Token::kEndArray:
        in_object.pop_back();
        value_done();
        break;
      default:  // a string, number or literal
        value_starts();
        value_done();
        break;
    }
  }
  std::sort(found.begin(), found.end(),
            [](const Reordered& a, const Reordered& b) { return a.begin < b.begin; });
  return found;
}

// Writes single values as dump does (for a number, the double; for a string, its escaped
// text), straight onto the end of the text.
class ScalarWriter {
 public:
  explicit ScalarWriter(std::string& out)
      : serializer_(nlohmann::detail::output_adapter<char>(out), ' ',
                    Json::error_handler_t::replace) {}
  void Write(const Json& value) { serializer_.dump(value, false, false, 0); }

 private:
  nlohmann::detail::serializer<Json> serializer_;
};

// Walking a stretch of the text and writing what it holds.
struct Walk {
  JsonScanner scanner;
  std::size_t base;         // where the stretch starts in the whole text
  std::vector<bool> first;  // per open container: nothing written in it yet
  bool after_name = false;  // the next value follows a member name
};

// Writing the members of a reordered object.
struct Members {
  const Reordered* object;
  std::size_t next = 0;
};

}  // namespace

std::string CanonicalText(std::string_view json) {
  const std::vector<Reordered> reordered = FindReordered(json);
  auto find = [&](std::size_t begin) -> const Reordered* {
    const auto it = std::lower_bound(
        reordered.begin(), reordered.end(), begin,
        [](const Reordered& object, std::size_t offset) { return object.begin < offset; });
    return it != reordered.end() && it->begin == begin ? &*it : nullptr;
  };

  std::string out;
  // Twice the text holds the commonest worst case (each "1," of an array of ones becomes
  // "1.0,"), so that it is written without the copies of growing.
  out.reserve(2 * json.size());
  ScalarWriter scalars(out);
  std::vector<std::variant<Walk, Members>> stack;
  stack.emplace_back(Walk{JsonScanner(json), 0, {}});
  while (!stack.empty()) {
    if (auto* members = std::get_if<Members>(&stack.back())) {
      const std::vector<Member>& list = members->object->members;
      if (members->next == 0) out.push_back('{');
      if (members->next == list.size()) {
        out.push_back('}');
        stack.pop_back();
        continue;
      }
      const Member& member = list[members->next++];
      if (members->next > 1) out.push_back(',');
      scalars.Write(Json(members->object->Name(member)));
      out.push_back(':');
      const std::string_view value =
          json.substr(member.value_begin, member.value_end - member.value_begin);
      stack.emplace_back(Walk{JsonScanner(value), member.value_begin, {}});
      continue;
    }
    Walk& walk = std::get<Walk>(stack.back());
    const Token token = walk.scanner.Next();
    if (token == Token::kEnd || token == Token::kError) {
      stack.pop_back();
      continue;
    }
    if (token == Token::kEndObject || token == Token::kEndArray) {
      out.push_back(token == Token::kEndObject ? '}' : ']');
      walk.first.pop_back();
      continue;
    }
    // Everything else opens a member or a value: separate it from the one before.
    const bool separate = !walk.after_name && !walk.first.empty() && !walk.first.back();
    if (!walk.after_name && !walk.first.empty()) walk.first.back() = false;
    walk.after_name = false;
    if (separate) out.push_back(',');
    switch (token) {
      case Token::kKey:
        scalars.Write(Json(walk.scanner.Text()));
        out.push_back(':');
        walk.after_name = true;
        break;
      case Token::kBeginObject:
        if (const Reordered* object = find(walk.base + walk.scanner.TokenBegin())) {
          walk.scanner.SkipValue(token);
          stack.emplace_back(Members{object});  // `walk` is not used past this point
          break;
        }
        out.push_back('{');
        walk.first.push_back(true);
        break;
      case Token::kBeginArray:
        out.push_back('[');
        walk.first.push_back(true);
        break;
      case Token::kString:
        scalars.Write(Json(walk.scanner.Text()));
        break;
      case Token::kNumber:
        scalars.Write(Json(walk.scanner.Number()));
        break;
      case Token::kTrue:
        out += "true";
        break;
      case Token::kFalse:
        out += "false";
        break;
      default:
        out += "null";
        break;
    }
  }
  // The text is kept: without much room to spare (giving back a little would cost a copy).
  if (out.capacity() - out.size() > out.size() / 8 + 64) out.shrink_to_fit();
  return out;
}

}  // namespace orvo::encoding
