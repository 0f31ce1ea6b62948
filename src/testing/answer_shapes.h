// Answers of the largest size the agent reads, built of the shapes that cost a JSON reader the
// most: many tiny values, many short members, deep nesting, one long string.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace orvo::testkit {

// The most bytes of an answer the agent reads.
inline constexpr std::size_t kAnswerLimit = 16u << 20;

// prefix, then `piece` repeated with commas between, then suffix: at most `size` bytes in all,
// as close to it as whole pieces allow.
std::string Fill(std::string_view prefix, std::string_view piece, std::string_view suffix,
                 std::size_t size);

// prefix, then the members "AAAA":0, "AAAB":0, ... (four-letter names, all different, with
// commas between), then suffix: at most `size` bytes in all.
std::string Members(std::string_view prefix, std::string_view suffix, std::size_t size);

// `piece` written `times` times.
std::string Repeat(std::string_view piece, std::size_t times);

}  // namespace orvo::testkit
