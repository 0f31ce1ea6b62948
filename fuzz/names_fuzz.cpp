// The texts that become parts of metric keys and readings: slugify (probe names), SanitizeIface
// (interface names) and shortProbeError (error texts of readings). Each result keeps the shape
// its readers rely on, and equivalent names give the same key.
//
// Input: one selector byte (its value modulo 3 picks the function), then the text.
#include <string>

#include "base/unicode.h"
#include "collector/host_info.h"
#include "fuzz_support.h"
#include "probes/probes.h"

namespace {

using orvo::collector::SanitizeIface;
using orvo::probes::shortProbeError;
using orvo::probes::slugify;

constexpr std::size_t kMaxSlugBytes = 48;
constexpr std::size_t kMaxErrorBytes = 80;

bool IsSlugByte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

std::string AsciiUpper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

void CheckSlug(std::string_view text) {
  const std::string slug = slugify(text);
  FUZZ_CHECK(!slug.empty() && slug.size() <= kMaxSlugBytes, slug);
  for (const char c : slug) FUZZ_CHECK(IsSlugByte(c), slug);
  FUZZ_CHECK(slug.front() != '_', slug);
  // Only the cut to 48 bytes may leave a "_" at the end; a slug without one is its own slug.
  if (slug.back() == '_') {
    FUZZ_CHECK(slug.size() == kMaxSlugBytes, slug);
  } else {
    FUZZ_CHECK(slugify(slug) == slug, slug);
  }
  // Letter case and the choice between "-", "." and a blank never change the key.
  FUZZ_CHECK(slugify(AsciiUpper(text)) == slug, slug);
  std::string dashed(text);
  for (char& c : dashed) {
    if (c == ' ' || c == '.') c = '-';
  }
  FUZZ_CHECK(slugify(dashed) == slug, dashed);
}

void CheckIface(std::string_view text) {
  const std::string key = SanitizeIface(text);
  FUZZ_CHECK(!key.empty() && key.front() != '_' && key.back() != '_', key);
  FUZZ_CHECK(key.find("__") == std::string::npos, key);
  FUZZ_CHECK(orvo::fuzz::IsValidUtf8(key), key);
  // A key segment: letters and digits, single "_" between them, never a "." that would add a
  // level to "net.if.<name>.bytes_sent_rate".
  if (key != "iface") {
    for (std::string_view rest = key; !rest.empty();) {
      const orvo::unicode::Rune rune = orvo::unicode::DecodeRune(rest);
      FUZZ_CHECK(rune.value == '_' || orvo::unicode::IsLetter(rune.value) ||
                     orvo::unicode::IsDecimalDigit(rune.value),
                 key);
      rest.remove_prefix(rune.size);
    }
  }
  FUZZ_CHECK(SanitizeIface(key) == key, key);
}

void CheckShortError(std::string_view text) {
  const std::string short_error = shortProbeError(text);
  FUZZ_CHECK(!short_error.empty() && short_error.size() <= kMaxErrorBytes, short_error);
  FUZZ_CHECK(short_error.find('\n') == std::string::npos, short_error);
  // A known condition, or the start of the text's first line.
  for (const char* known : {"host unreachable", "network unreachable", "timeout",
                            "connection refused", "no route to host"}) {
    if (short_error == known) return;
  }
  FUZZ_CHECK(text.find(short_error) != std::string_view::npos, short_error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = orvo::fuzz::AsText(data + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      CheckSlug(text);
      break;
    case 1:
      CheckIface(text);
      break;
    default:
      CheckShortError(text);
      break;
  }
  return 0;
}
