// The texts of probe readings: metric keys from display names, short error texts.
#include <utility>

#include "base/unicode.h"
#include "probes/probes.h"

namespace orvo::probes {
namespace {

constexpr std::size_t kMaxSlugBytes = 48;
constexpr std::size_t kMaxErrorBytes = 80;

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Whether the text begins with "PING " once upper-cased as Go's strings.ToUpper does. Besides
// the ASCII letters only the dotless i (U+0131) upper-cases to one of these letters.
bool StartsWithPingUpperCased(std::string_view text) {
  constexpr std::string_view kPing = "PING ";
  for (const char expected : kPing) {
    const unicode::Rune rune = unicode::DecodeRune(text);
    if (rune.size == 0) return false;
    char32_t upper = rune.value;
    if (upper >= 'a' && upper <= 'z') upper -= 'a' - 'A';
    if (upper == 0x131) upper = 'I';
    if (upper != static_cast<char32_t>(expected)) return false;
    text.remove_prefix(rune.size);
  }
  return true;
}

}  // namespace

messages::MetricReading metric(std::string key, std::optional<double> value, std::string text,
                               const std::string& timestamp) {
  return messages::MetricReading{std::move(key), value, std::move(text), timestamp};
}

std::string slugify(std::string_view text) {
  const std::string lowered = unicode::ToLower(unicode::TrimSpace(text));
  std::string slug;
  slug.reserve(lowered.size());
  for (std::string_view rest = lowered; !rest.empty();) {
    const unicode::Rune rune = unicode::DecodeRune(rest);
    const char32_t c = rune.value;
    const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    slug.push_back(kept ? static_cast<char>(c) : '_');
    rest.remove_prefix(rune.size);
  }
  const std::size_t first = slug.find_first_not_of('_');
  if (first == std::string::npos) return "probe";
  const std::size_t last = slug.find_last_not_of('_');
  slug = slug.substr(first, last - first + 1);
  if (slug.size() > kMaxSlugBytes) slug.resize(kMaxSlugBytes);
  return slug;
}

std::string shortProbeError(std::string_view text) {
  const std::string_view trimmed = unicode::TrimSpace(text);
  if (trimmed.empty()) return "host unreachable";
  const std::string lowered = unicode::ToLower(trimmed);
  if (Contains(lowered, "host unreachable")) return "host unreachable";
  if (Contains(lowered, "network is unreachable")) return "network unreachable";
  if (Contains(lowered, "timeout") || Contains(lowered, "timed out")) return "timeout";
  if (Contains(lowered, "connection refused")) return "connection refused";
  if (Contains(lowered, "no route to host")) return "no route to host";
  const std::string_view first_line = unicode::TrimSpace(trimmed.substr(0, trimmed.find('\n')));
  // The banner that ping prints before a reply that never came.
  if (StartsWithPingUpperCased(first_line) ||
      Contains(unicode::ToLower(first_line), "bytes of data")) {
    return "host unreachable";
  }
  return std::string(first_line.substr(0, kMaxErrorBytes));
}

}  // namespace orvo::probes
