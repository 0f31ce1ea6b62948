// The pure readers of /proc texts and the arithmetic that turns kernel counts into figures:
// every figure stays in its range whatever the text, and the network table reads back what a
// kernel would write for it. os-release text goes through its reader too.
//
// Input: one selector byte (its value modulo 8 picks the function), then the text; the figure
// functions read their numbers from the bytes after the selector.
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fuzz_support.h"
#include "platform/linux/kernel_count_arithmetic_linux.h"
#include "platform/linux/os_release_linux.h"
#include "platform/linux/procfs_linux.h"

namespace {

using namespace orvo::platform;

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

bool IsPercent(double value) {
  return std::isfinite(value) && value >= 0 && value <= 100;
}

// Reads fixed-size numbers from the front of the bytes; missing bytes read as zero.
class Numbers {
 public:
  explicit Numbers(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t Next() {
    std::uint64_t value = 0;
    const std::size_t count = std::min<std::size_t>(sizeof value, bytes_.size());
    std::memcpy(&value, bytes_.data(), count);
    bytes_.remove_prefix(count);
    return value;
  }

 private:
  std::string_view bytes_;
};

void CheckStat(std::string_view text) {
  const auto times = procfs::ParseStat(text);
  if (!times.ok()) return;
  FUZZ_CHECK(times->idle <= times->total, "idle ticks above the total");
}

void CheckLoadAvg(std::string_view text) {
  const auto load = procfs::ParseLoadAvg(text);
  if (!load.ok()) return;
  for (const double figure : {load->load1, load->load5, load->load15}) {
    FUZZ_CHECK(std::isfinite(figure) && figure >= 0, std::to_string(figure));
  }
}

void CheckMeminfo(std::string_view text) {
  const auto memory = procfs::ParseMeminfo(text);
  if (!memory.ok()) return;
  FUZZ_CHECK(memory->used_bytes <= memory->total_bytes, "used above total");
  FUZZ_CHECK(IsPercent(memory->used_percent), std::to_string(memory->used_percent));
}

void CheckSwaps(std::string_view text) {
  const auto swap = procfs::ParseSwaps(text);
  if (!swap.ok()) return;
  FUZZ_CHECK(std::isfinite(swap->used_percent) && swap->used_percent >= 0,
             std::to_string(swap->used_percent));
  if (swap->used_bytes <= swap->total_bytes) {
    FUZZ_CHECK(IsPercent(swap->used_percent), std::to_string(swap->used_percent));
  }
}

// Whatever the table held, the counters it yields, written back the way the kernel writes
// them, read back the same.
void CheckNetDev(std::string_view text) {
  const auto counters = procfs::ParseNetDev(text);
  std::string rewritten = "Inter-|   Receive\n face |bytes    packets\n";
  for (const NetCounter& counter : counters) {
    FUZZ_CHECK(!counter.name.empty() && counter.name.front() != ' ' &&
                   counter.name.find('\n') == std::string::npos,
               counter.name);
    rewritten += counter.name + ": " + std::to_string(counter.bytes_recv) + " 0 0 0 0 0 0 0 " +
                 std::to_string(counter.bytes_sent) + " 0 0 0 0 0 0 0\n";
  }
  const auto reread = procfs::ParseNetDev(rewritten);
  FUZZ_CHECK(reread.size() == counters.size(), rewritten);
  for (std::size_t i = 0; i < counters.size(); ++i) {
    FUZZ_CHECK(reread[i].name == counters[i].name &&
                   reread[i].bytes_recv == counters[i].bytes_recv &&
                   reread[i].bytes_sent == counters[i].bytes_sent,
               rewritten);
  }
}

void CheckProcessEntry(std::string_view name) {
  const bool digits_only =
      !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
  FUZZ_CHECK(procfs::IsProcessEntry(name) == digits_only, std::string(name));
}

void CheckFigures(std::string_view bytes) {
  Numbers numbers(bytes);
  const std::uint64_t a = numbers.Next();
  const std::uint64_t b = numbers.Next();
  const unsigned __int128 sum = static_cast<unsigned __int128>(a) + b;
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  FUZZ_CHECK(SaturatingAdd(a, b) == (sum > kMax64 ? kMax64 : static_cast<std::uint64_t>(sum)),
             "saturating add");
  FUZZ_CHECK(
      SaturatingMul(a, b) == (product > kMax64 ? kMax64 : static_cast<std::uint64_t>(product)),
      "saturating multiply");

  const double percent = Percent(a, b);
  FUZZ_CHECK(std::isfinite(percent) && percent >= 0, std::to_string(percent));
  if (a <= b) FUZZ_CHECK(IsPercent(percent), std::to_string(percent));

  CpuTimes before{numbers.Next(), numbers.Next()};
  CpuTimes after{numbers.Next(), numbers.Next()};
  const double busy = CpuBusyPercent(before, after);
  FUZZ_CHECK(IsPercent(busy), std::to_string(busy));

  const DiskUse disk = DiskUseFromBlocks(a, b, numbers.Next(), numbers.Next());
  FUZZ_CHECK(disk.used_bytes <= disk.total_bytes, "disk used above total");
  FUZZ_CHECK(IsPercent(disk.used_percent), std::to_string(disk.used_percent));

  // Clock readings: the boot clock never runs backwards past zero; both stay far from the
  // ends of the nanosecond range (the year 2262), as real clocks do.
  const auto since_epoch = std::chrono::nanoseconds(static_cast<std::int64_t>(numbers.Next()) >> 2);
  const auto since_boot = std::chrono::nanoseconds(static_cast<std::int64_t>(numbers.Next() >> 2));
  const BootTimes times = BootTimesFromClocks(since_epoch, since_boot);
  FUZZ_CHECK(times.uptime_seconds == static_cast<std::uint64_t>(since_boot.count() / 1'000'000'000),
             "uptime is not the whole seconds since boot");
}

void CheckOsRelease(std::string_view text) {
  // A later assignment of a key wins over an earlier one, so whatever came before, a final
  // well-formed line decides the value. Its quote must be the only one open, so the check
  // runs only on text without quotes or backslashes.
  const OsRelease release = ParseOsRelease(text);
  if (text.find_first_of("'\"\\") != std::string_view::npos) {
    FUZZ_CHECK(release.id.size() <= text.size() && release.version_id.size() <= text.size(),
               "a value longer than the text");
    return;
  }
  const OsRelease overridden = ParseOsRelease(std::string(text) + "\nID=fuzz\nVERSION_ID=7\n");
  FUZZ_CHECK(overridden.id == "fuzz" && overridden.version_id == "7",
             overridden.id + " " + overridden.version_id);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text = orvo::fuzz::AsText(data + 1, size - 1);
  switch (data[0] % 8) {
    case 0:
      CheckStat(text);
      break;
    case 1:
      CheckLoadAvg(text);
      break;
    case 2:
      CheckMeminfo(text);
      break;
    case 3:
      CheckSwaps(text);
      break;
    case 4:
      CheckNetDev(text);
      break;
    case 5:
      CheckProcessEntry(text);
      break;
    case 6:
      CheckFigures(text);
      break;
    default:
      CheckOsRelease(text);
      break;
  }
  return 0;
}
