// Saturating conversion of a JSON number (a double) to a 64-bit integer.
#pragma once

#include <cstdint>

namespace orvo {

// Truncates toward zero; NaN gives 0 and values beyond the int64 range clamp to its ends.
// Every place where a number from outside becomes an integer goes through here, so no
// server answer can reach the undefined behaviour of a plain cast.
std::int64_t SaturatingInt64(double value);

}  // namespace orvo
