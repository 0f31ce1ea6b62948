/*
 * Maps raw Windows attributes, size and last-write time to FileFacts, with UnixSeconds converting
 * the time.
 */
#include "platform/windows/file_facts_windows.h"

#include "platform/windows/relative_open_windows.h"

namespace orvo::platform {

std::int64_t UnixSeconds(FILETIME time) {
  // FILETIME counts 100 ns steps since 1601-01-01.
  constexpr std::int64_t kTicksPerSecond = 10'000'000;
  constexpr std::int64_t kEpochOffsetTicks = 116'444'736'000'000'000;
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime);
  const std::int64_t since_epoch = ticks - kEpochOffsetTicks;
  std::int64_t seconds = since_epoch / kTicksPerSecond;
  // Division truncates toward zero, so a time before 1970 with a fraction needs one less:
  // -5,000,000 ticks divide to 0 and become -1.
  if (since_epoch % kTicksPerSecond < 0) --seconds;
  return seconds;
}

FileFacts FactsFromAttributes(DWORD attributes, DWORD reparse_tag, std::int64_t size,
                              FILETIME last_write) {
  FileFacts facts;
  facts.permissions = (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
  // Tested before the directory bit, because a link to a directory carries that bit too. A reparse
  // point with another tag falls through and is classed by its remaining attributes.
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsLinkReparseTag(reparse_tag)) {
    facts.kind = FileKind::kSymlink;
  } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    facts.kind = FileKind::kDirectory;
    facts.permissions |= 0111;
  } else if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) {
    facts.kind = FileKind::kOther;
  } else {
    facts.kind = FileKind::kRegular;
  }
  facts.size = size;
  facts.mod_time = UnixSeconds(last_write);
  return facts;
}

}  // namespace orvo::platform
