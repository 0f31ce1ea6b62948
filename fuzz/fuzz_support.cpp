/*
 * Gives the fuzz targets their shared tools: splitting input, measuring heap use, reporting a
 * broken property, and checking texts, logs and JSON trees. The checkers return a verdict and
 * leave failing to the caller, while PropertyFailed prints the escaped detail and aborts. Heap use
 * is measured between StartCountingAllocations and StopCountingAllocations on one thread, since
 * the counters are thread-local and the hooks ignore calls outside that window.
 */
#include "fuzz_support.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <sanitizer/allocator_interface.h>

#include "base/ascii.h"
#include "base/unicode.h"

namespace orvo::fuzz {
namespace {

// Thread-local and trivial, so the hooks may touch them from inside the allocator.
__thread bool counting = false;
// Bytes allocated minus bytes freed since counting started; negative once blocks from before the
// start are freed.
__thread long long live = 0;
__thread long long top = 0;

void CountMalloc(const volatile void* /*pointer*/, std::size_t size) {
  if (!counting) return;
  live += static_cast<long long>(size);
  if (live > top) top = live;
}

void CountFree(const volatile void* pointer) {
  if (!counting || pointer == nullptr) return;
  live -= static_cast<long long>(__sanitizer_get_allocated_size(const_cast<const void*>(pointer)));
}

}  // namespace

void StartCountingAllocations() {
  // The static installs the hooks once per process; a second installation would count each block
  // twice.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(CountMalloc, CountFree);
  if (!installed) PropertyFailed(__FILE__, __LINE__, "installed", "no allocator hooks");
  live = 0;
  top = 0;
  counting = true;
}

Allocations StopCountingAllocations() {
  counting = false;
  // Freeing only an older 100-byte block leaves live at -100, which is reported as 0. The peak
  // starts at 0 and cannot fall below it.
  return {static_cast<std::size_t>(top), static_cast<std::size_t>(live > 0 ? live : 0)};
}

// The last part keeps any separators left over: with max_parts 2, three separated fields give the
// first field and the other two unsplit. There is at least one part even for empty input, so
// callers may read the front unchecked. The parts are views into the input's memory.
std::vector<std::string_view> SplitParts(std::string_view input, std::size_t max_parts) {
  std::vector<std::string_view> parts;
  while (parts.size() + 1 < max_parts) {
    const std::size_t end = input.find(kPartSeparator);
    if (end == std::string_view::npos) break;
    parts.push_back(input.substr(0, end));
    input.remove_prefix(end + 1);
  }
  parts.push_back(input);
  return parts;
}

void PropertyFailed(const char* file, int line, const char* condition, const std::string& detail) {
  std::fprintf(stderr, "\n==== property failed at %s:%d\n  %s\n  %s\n", file, line, condition,
               Printable(detail).c_str());
  std::fflush(stderr);
  std::abort();
}

std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, so a literal \x41 in the text prints as \x5cx41 and cannot be
    // mistaken for an escaped byte.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      AppendLowerHex(out, byte);
    }
  }
  return out;
}

bool IsValidUtf8(std::string_view text) {
  while (!text.empty()) {
    const unicode::Rune rune = unicode::DecodeRune(text);
    // A replacement character properly encoded in the text takes three bytes and passes; size 1
    // marks a byte that did not decode.
    if (rune.value == unicode::kReplacement && rune.size == 1) return false;
    text.remove_prefix(rune.size);
  }
  return true;
}

bool HasControlByte(std::string_view text) {
  for (const char c : text) {
    // Without the cast, a signed char of 0x80 or above would be negative and count as a control
    // byte.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return true;
  }
  return false;
}

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "2006/01/02 15:04:05 " at the start of line.
bool HasLogTimePrefix(std::string_view line) {
  constexpr std::string_view kShape = "dddd/dd/dd dd:dd:dd ";
  if (line.size() < kShape.size()) return false;
  for (std::size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] == 'd' ? !IsDigit(line[i]) : line[i] != kShape[i]) return false;
  }
  return true;
}

}  // namespace

bool LogLinesWellFormed(std::string_view log, std::string& bad_line) {
  while (!log.empty()) {
    const std::size_t end = log.find('\n');
    const std::string_view line = log.substr(0, end);
    // An unterminated last line is refused here, which also keeps npos from reaching end + 1,
    // where it would wrap to 0 and loop forever.
    if (end == std::string_view::npos || !HasLogTimePrefix(line) || HasControlByte(line)) {
      bad_line = std::string(line);
      return false;
    }
    log.remove_prefix(end + 1);
  }
  return true;
}

std::string CheckReaderTree(const nlohmann::json& tree) {
  // An explicit stack replaces recursion, so deep nesting cannot exhaust the call stack. It holds
  // pointers into the tree, so value stays valid after the pop.
  std::vector<const nlohmann::json*> pending{&tree};
  while (!pending.empty()) {
    const nlohmann::json& value = *pending.back();
    pending.pop_back();
    switch (value.type()) {
      case nlohmann::json::value_t::string:
        if (!IsValidUtf8(value.get_ref<const std::string&>())) {
          return "string not valid UTF-8: " + value.get_ref<const std::string&>();
        }
        break;
      case nlohmann::json::value_t::number_float:
        if (!std::isfinite(value.get<double>())) return "number not finite";
        break;
      case nlohmann::json::value_t::number_integer:
      case nlohmann::json::value_t::number_unsigned:
        return "number not stored as a double: " + value.dump();
      case nlohmann::json::value_t::object:
        for (const auto& [key, member] : value.items()) {
          if (!IsValidUtf8(key)) return "member name not valid UTF-8: " + key;
          pending.push_back(&member);
        }
        break;
      case nlohmann::json::value_t::array:
        for (const nlohmann::json& element : value) pending.push_back(&element);
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace orvo::fuzz
