// Shared by the fuzz targets: inputs cut into parts, property checks that stop the run with a
// message, and the checks of texts and JSON trees that several targets make.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvo::fuzz {

// Separates the parts of a structured input (ASCII "record separator"): one byte, so the
// mutator makes and removes parts easily, and rare in the texts the parts carry.
inline constexpr char kPartSeparator = '\x1e';

// The input as text.
inline std::string_view AsText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at each separator into at most max_parts parts; the last part keeps any
// further separators. An empty input gives one empty part.
std::vector<std::string_view> SplitParts(std::string_view input, std::size_t max_parts);

// The part at index, or the empty text when the input has fewer parts.
inline std::string_view PartOrEmpty(const std::vector<std::string_view>& parts, std::size_t index) {
  return index < parts.size() ? parts[index] : std::string_view();
}

// Reports a broken property on standard error and aborts, so libFuzzer keeps the input.
[[noreturn]] void PropertyFailed(const char* file, int line, const char* condition,
                                 const std::string& detail);

// The text with control and non-ASCII bytes written as \xHH, for failure messages.
std::string Printable(std::string_view text);

// Whether text is well-formed UTF-8 (no byte that decodes as a lone U+FFFD).
bool IsValidUtf8(std::string_view text);

// Whether text holds a byte below 0x20 or DEL.
bool HasControlByte(std::string_view text);

// Whether the log text is made of whole lines of the logger's shape: "YYYY/MM/DD hh:mm:ss "
// followed by a message free of control bytes, each ended by one "\n". Sets bad_line to the
// first line that is not.
bool LogLinesWellFormed(std::string_view log, std::string& bad_line);

// Empty when every string and member name of the tree is valid UTF-8 and every number is a
// finite double, as the answer reader promises; otherwise what is wrong. Walks without
// recursion, so the deepest tree the reader accepts is fine.
std::string CheckReaderTree(const nlohmann::json& tree);

// What a piece of code allocated on this thread, counted through the sanitizer allocator's
// hooks: the most bytes it held at once, and those it still holds at its end (blocks it freed
// that were allocated before count against it, so both are at most what it used).
struct Allocations {
  std::size_t peak = 0;
  std::size_t retained = 0;
};

void StartCountingAllocations();
Allocations StopCountingAllocations();

template <typename Work>
Allocations CountAllocations(Work&& work) {
  StartCountingAllocations();
  work();
  return StopCountingAllocations();
}

}  // namespace orvo::fuzz

// Checks a property of the code under test; a failure aborts the run with the condition, the
// detail text and the place.
#define FUZZ_CHECK(condition, detail)                                                         \
  do {                                                                                        \
    if (!(condition)) ::orvo::fuzz::PropertyFailed(__FILE__, __LINE__, #condition, (detail)); \
  } while (false)
