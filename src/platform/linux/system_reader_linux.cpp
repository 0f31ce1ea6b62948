#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/os_error.h"
#include "platform/files.h"
#include "platform/linux/descriptor_linux.h"
#include "platform/linux/interface_table_linux.h"
#include "platform/linux/kernel_count_arithmetic_linux.h"
#include "platform/linux/os_release_linux.h"
#include "platform/linux/procfs_linux.h"
#include "platform/system_reader.h"

namespace orvo::platform {

const char* const kOsFamilyFallback = "linux";
const char* const kSystemVolume = "/";

// The processor architecture as the agent reports it: amd64 for x86-64, arm64 for AArch64,
// 386 for 32-bit x86, and so on; Go's GOARCH names.
#if defined(__x86_64__)
const char* const kArch = "amd64";
#elif defined(__aarch64__)
const char* const kArch = "arm64";
#elif defined(__i386__)
const char* const kArch = "386";
#elif defined(__arm__)
const char* const kArch = "arm";
#elif defined(__riscv) && __riscv_xlen == 64
const char* const kArch = "riscv64";
#elif defined(__loongarch64)
const char* const kArch = "loong64";
#elif defined(__s390x__)
const char* const kArch = "s390x";
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char* const kArch = "ppc64le";
#elif defined(__powerpc64__)
const char* const kArch = "ppc64";
#elif defined(__mips64) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char* const kArch = "mips64le";
#elif defined(__mips64)
const char* const kArch = "mips64";
#elif defined(__mips__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
const char* const kArch = "mipsle";
#elif defined(__mips__)
const char* const kArch = "mips";
#else
#error "unknown target architecture: give kArch its Go name"
#endif

namespace {

// As os-release(5) asks: /etc/os-release wins, /usr/lib/os-release is the fallback.
constexpr const char* kOsReleasePaths[] = {"/etc/os-release", "/usr/lib/os-release"};

constexpr const char* kProcStat = "/proc/stat";
constexpr const char* kProcLoadavg = "/proc/loadavg";
constexpr const char* kProcMeminfo = "/proc/meminfo";
constexpr const char* kProcSwaps = "/proc/swaps";
constexpr const char* kProcNetDev = "/proc/net/dev";
constexpr const char* kProc = "/proc";

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirCloser>;

// Reads a whole /proc file into buffer, whose storage is kept from one collection to the next,
// and returns a view of the text.
Result<std::string_view> ReadProcFile(const char* path, std::string& buffer) {
  int raw;
  do {
    raw = open(path, O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return OsError("open", path, errno);
  const Descriptor fd(raw);
  buffer.resize(std::max<std::size_t>(buffer.capacity(), 4096));
  std::size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    const ssize_t n = read(fd.get(), buffer.data() + filled, buffer.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      return OsError("read", path, errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  buffer.resize(filled);
  return std::string_view(buffer);
}

// Reads path and hands its text to parse; a parse error names the file.
template <typename Parse>
auto ReadAndParse(const char* path, std::string& buffer, Parse parse)
    -> decltype(parse(std::string_view())) {
  auto text = ReadProcFile(path, buffer);
  if (!text.ok()) return text.error();
  auto parsed = parse(*text);
  if (!parsed.ok()) return parsed.error().Wrap(std::string("parse ") + path);
  return parsed;
}

std::chrono::nanoseconds ToDuration(const timespec& time) {
  return std::chrono::seconds(time.tv_sec) + std::chrono::nanoseconds(time.tv_nsec);
}

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};
using IfaddrsList = std::unique_ptr<ifaddrs, IfaddrsDeleter>;

class LinuxSystemReader final : public SystemReader {
 public:
  // The first CPU snapshot is taken here, so the first CpuPercent covers the time since the
  // reader was made; should it fail, the first CpuPercent covers the time since boot.
  LinuxSystemReader() {
    if (auto times = ReadAndParse(kProcStat, buffer_, procfs::ParseStat); times.ok()) {
      last_cpu_ = *times;
    }
  }

  Result<std::string> Hostname() override {
    char name[HOST_NAME_MAX + 1] = {};
    if (gethostname(name, sizeof name - 1) != 0) {
      return Error{"gethostname: " + ErrnoText(errno)};
    }
    return std::string(name);
  }

  Result<std::span<const NetInterface>> Interfaces() override {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0) return Error{"getifaddrs: " + ErrnoText(errno)};
    const IfaddrsList list(raw);

    return ListInterfaces(list.get(), interfaces_);
  }

  Result<PlatformInfo> HostPlatform() override {
    std::optional<Error> first_error;
    for (const char* path : kOsReleasePaths) {
      auto text = ReadFile(path);
      if (!text.ok()) {
        if (!first_error) first_error = text.error();
        continue;
      }
      OsRelease release = ParseOsRelease(*text);
      return PlatformInfo{std::move(release.id), std::move(release.version_id)};
    }
    return *first_error;
  }

  Result<double> CpuPercent() override {
    const auto times = ReadAndParse(kProcStat, buffer_, procfs::ParseStat);
    if (!times.ok()) return times.error();
    const double percent = CpuBusyPercent(last_cpu_, *times);
    last_cpu_ = *times;
    return percent;
  }

  Result<int> CpuCount() override {
    errno = 0;
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 1) return Error{"sysconf online processors: " + ErrnoText(errno)};
    return static_cast<int>(count);
  }

  Result<LoadAverage> LoadAverages() override {
    return ReadAndParse(kProcLoadavg, buffer_, procfs::ParseLoadAvg);
  }

  Result<MemoryUse> Memory() override {
    return ReadAndParse(kProcMeminfo, buffer_, procfs::ParseMeminfo);
  }

  Result<SwapUse> Swap() override { return ReadAndParse(kProcSwaps, buffer_, procfs::ParseSwaps); }

  Result<DiskUse> DiskUsage(const std::string& path) override {
    struct statvfs fs;
    int rc;
    do {
      rc = statvfs(path.c_str(), &fs);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return OsError("statvfs", path, errno);
    return DiskUseFromBlocks(fs.f_blocks, fs.f_bfree, fs.f_bavail, fs.f_frsize);
  }

  Result<BootTimes> HostTimes() override {
    timespec real{};
    timespec since_boot{};
    if (clock_gettime(CLOCK_REALTIME, &real) != 0 ||
        clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
      return Error{"clock_gettime: " + ErrnoText(errno)};
    }
    return BootTimesFromClocks(ToDuration(real), ToDuration(since_boot));
  }

  Result<std::uint64_t> ProcessCount() override {
    const Directory dir(opendir(kProc));
    if (!dir) return OsError("open", kProc, errno);
    std::uint64_t count = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) break;
      if (procfs::IsProcessEntry(entry->d_name)) ++count;
    }
    if (errno != 0) return OsError("readdir", kProc, errno);
    return count;
  }

  Result<std::vector<NetCounter>> NetCounters() override {
    const auto text = ReadProcFile(kProcNetDev, buffer_);
    if (!text.ok()) return text.error();
    return procfs::ParseNetDev(*text);
  }

 private:
  // The text of the latest /proc file read; its storage is reused by every read.
  std::string buffer_;
  CpuTimes last_cpu_;
  InterfaceTable interfaces_;
};

}  // namespace

std::unique_ptr<SystemReader> MakeSystemReader() {
  return std::make_unique<LinuxSystemReader>();
}

}  // namespace orvo::platform
