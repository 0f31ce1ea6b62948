// Counting what a piece of code allocates: the program's global operator new and delete
// replaced by ones that keep the bytes live, their peak and the number of allocations.
//
// Include this header in exactly one source file of a test or benchmark program (it defines
// the replacements there). Under AddressSanitizer nothing is replaced, since the sanitizer's
// own allocator decides what memory costs there: Available() is then false and the figures
// stay 0.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#define ORVO_COUNTING_NEW 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVO_COUNTING_NEW 0
#endif
#endif
#ifndef ORVO_COUNTING_NEW
#define ORVO_COUNTING_NEW 1
#endif

namespace orvo::testkit::counting_new {

// Bytes asked for through operator new and not yet given back, and the most there were since
// the last ResetPeak.
inline std::atomic<std::size_t> live{0};
inline std::atomic<std::size_t> peak{0};
// Every allocation through operator new since the program started.
inline std::atomic<std::size_t> allocations{0};

inline bool Available() {
  return ORVO_COUNTING_NEW != 0;
}

// Starts a measurement: the peak becomes what is live now.
inline void ResetPeak() {
  peak.store(live.load());
}

// The most bytes live since ResetPeak beyond those live at `baseline`.
inline std::size_t PeakAbove(std::size_t baseline) {
  const std::size_t top = peak.load();
  return top > baseline ? top - baseline : 0;
}

// Runs `work` and returns the most bytes it held at once beyond what was live before it.
template <typename Work>
std::size_t PeakBytesOf(Work&& work) {
  const std::size_t before = live.load();
  ResetPeak();
  work();
  return PeakAbove(before);
}

// Runs `work` and returns how many allocations it made.
template <typename Work>
std::size_t AllocationsOf(Work&& work) {
  const std::size_t before = allocations.load();
  work();
  return allocations.load() - before;
}

}  // namespace orvo::testkit::counting_new

#if ORVO_COUNTING_NEW
namespace orvo::testkit::counting_new {

// Each block carries its size in front of it, kept at the alignment operator new promises.
// Not inlined into the operators, so that the compiler does not take the malloc and free
// behind them for a mismatch with new and delete.
inline constexpr std::size_t kHeader = alignof(std::max_align_t);

[[gnu::noinline]] inline void* Allocate(std::size_t size) noexcept {
  void* block = std::malloc(size + kHeader);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t now = live.fetch_add(size, std::memory_order_relaxed) + size;
  std::size_t top = peak.load(std::memory_order_relaxed);
  while (now > top && !peak.compare_exchange_weak(top, now, std::memory_order_relaxed)) {
  }
  return static_cast<char*>(block) + kHeader;
}

[[gnu::noinline]] inline void Release(void* pointer) noexcept {
  if (pointer == nullptr) return;
  void* block = static_cast<char*>(pointer) - kHeader;
  live.fetch_sub(*static_cast<std::size_t*>(block), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace orvo::testkit::counting_new

void* operator new(std::size_t size) {
  if (void* pointer = orvo::testkit::counting_new::Allocate(size)) return pointer;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return orvo::testkit::counting_new::Allocate(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return orvo::testkit::counting_new::Allocate(size);
}
void operator delete(void* pointer) noexcept {
  orvo::testkit::counting_new::Release(pointer);
}
void operator delete[](void* pointer) noexcept {
  orvo::testkit::counting_new::Release(pointer);
}
void operator delete(void* pointer, std::size_t) noexcept {
  orvo::testkit::counting_new::Release(pointer);
}
void operator delete[](void* pointer, std::size_t) noexcept {
  orvo::testkit::counting_new::Release(pointer);
}
void operator delete(void* pointer, const std::nothrow_t&) noexcept {
  orvo::testkit::counting_new::Release(pointer);
}
void operator delete[](void* pointer, const std::nothrow_t&) noexcept {
  orvo::testkit::counting_new::Release(pointer);
}
#endif
