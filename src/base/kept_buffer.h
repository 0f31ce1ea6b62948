// Buffers kept from one push to the next: reused while texts stay small, given back after a
// large one.
#pragma once

#include <cstddef>
#include <string>

namespace orvo {

// What a kept buffer may go on holding once a large text has passed through it: far above a
// push body, a log line or the usual answer (a few kB), far below the 16 MiB an answer may be.
inline constexpr std::size_t kKeptBufferCapacity = 64 * 1024;

// Frees the buffer's memory when its capacity is above kKeptBufferCapacity; its text is
// dropped then.
inline void GiveBackIfLarge(std::string& buffer) {
  if (buffer.capacity() > kKeptBufferCapacity) std::string().swap(buffer);
}

}  // namespace orvo
