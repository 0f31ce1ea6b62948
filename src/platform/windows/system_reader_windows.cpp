// winsock2.h must come before windows.h, which would otherwise pull in the old winsock.h.
#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
//
#include <iphlpapi.h>
#include <netioapi.h>
#include <psapi.h>

#include <chrono>
#include <cstring>
#include <cwchar>
#include <memory>
#include <optional>
#include <vector>

#include "platform/system_reader.h"
#include "platform/windows/os_error_windows.h"
#include "platform/windows/system_figures_windows.h"
#include "platform/windows/wide_text_windows.h"

// ntdll's own version query: unlike GetVersionExW it does not answer with the version the
// program's manifest claims to know.
extern "C" NTSYSAPI LONG NTAPI RtlGetVersion(PRTL_OSVERSIONINFOW info);

namespace orvo::platform {

const char* const kOsFamilyFallback = "windows";
const char* const kSystemVolume = "C:";

// The processor architecture as the agent reports it, in Go's GOARCH names.
#if defined(__x86_64__)
const char* const kArch = "amd64";
#elif defined(__aarch64__)
const char* const kArch = "arm64";
#elif defined(__i386__)
const char* const kArch = "386";
#else
#error "unknown target architecture: give kArch its Go name"
#endif

namespace {

constexpr const wchar_t* kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const char* kProductNamePath =
    "HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProductName";

std::uint64_t FromFileTime(const FILETIME& time) {
  return (std::uint64_t{time.dwHighDateTime} << 32) | time.dwLowDateTime;
}

Error LastError(const char* op) {
  return Error{std::string(op) + ": " + WindowsErrorText(GetLastError())};
}

Result<WindowsCpuTimes> ReadCpuTimes() {
  FILETIME idle{}, kernel{}, user{};
  if (!GetSystemTimes(&idle, &kernel, &user)) return LastError("GetSystemTimes");
  return WindowsCpuTimes{FromFileTime(idle), FromFileTime(kernel), FromFileTime(user)};
}

// GetAdaptersAddresses' list, in storage of 8-byte words so that its records are aligned.
class AdapterList {
 public:
  static Result<AdapterList> Read(ULONG flags) {
    AdapterList list;
    // As Go's net package starts: big enough for most machines, grown when the system asks.
    ULONG size = 15000;
    for (int attempt = 0; attempt < 4; ++attempt) {
      list.words_.resize(size / sizeof(std::uint64_t) + 1);
      const ULONG rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, list.First(), &size);
      if (rc == ERROR_SUCCESS) return list;
      if (rc == ERROR_NO_DATA) {
        list.words_.clear();
        return list;
      }
      if (rc != ERROR_BUFFER_OVERFLOW) {
        return Error{"GetAdaptersAddresses: " + WindowsErrorText(rc)};
      }
    }
    return Error{"GetAdaptersAddresses: " + WindowsErrorText(ERROR_BUFFER_OVERFLOW)};
  }

  const IP_ADAPTER_ADDRESSES* begin() const {
    return words_.empty() ? nullptr : reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(words_.data());
  }

 private:
  IP_ADAPTER_ADDRESSES* First() { return reinterpret_cast<IP_ADAPTER_ADDRESSES*>(words_.data()); }
  std::vector<std::uint64_t> words_;
};

std::string FriendlyName(const IP_ADAPTER_ADDRESSES& adapter) {
  return adapter.FriendlyName != nullptr ? Narrow(adapter.FriendlyName) : std::string();
}

std::optional<InterfaceAddress> AddressOf(const SOCKET_ADDRESS& socket_address, bool with_mask) {
  const sockaddr* address = socket_address.lpSockaddr;
  if (address == nullptr) return std::nullopt;
  InterfaceAddress result;
  result.with_mask = with_mask;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    result.ip.assign(bytes, bytes + 4);
    return result;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    result.ip.assign(bytes, bytes + 16);
    return result;
  }
  return std::nullopt;
}

// As Go's net package lists an adapter's addresses: the unicast ones with their prefix
// lengths as masks, then the anycast ones without.
std::vector<InterfaceAddress> AddressesOf(const IP_ADAPTER_ADDRESSES& adapter) {
  std::vector<InterfaceAddress> addresses;
  for (auto* unicast = adapter.FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
    if (auto address = AddressOf(unicast->Address, true)) addresses.push_back(std::move(*address));
  }
  for (auto* anycast = adapter.FirstAnycastAddress; anycast != nullptr; anycast = anycast->Next) {
    if (auto address = AddressOf(anycast->Address, false)) addresses.push_back(std::move(*address));
  }
  return addresses;
}

struct MibTableFree {
  void operator()(MIB_IF_TABLE2* table) const { FreeMibTable(table); }
};
using IfTable = std::unique_ptr<MIB_IF_TABLE2, MibTableFree>;

class WindowsSystemReader final : public SystemReader {
 public:
  // The first CPU snapshot is taken here, so the first CpuPercent covers the time since the
  // reader was made; should it fail, the first CpuPercent covers the time since boot.
  WindowsSystemReader() {
    if (auto times = ReadCpuTimes(); times.ok()) last_cpu_ = *times;
  }

  // The DNS host name of this machine without its domain, as Go's os.Hostname asks for it
  // (ComputerNamePhysicalDnsHostname).
  Result<std::string> Hostname() override {
    DWORD size = 0;
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &size);
    std::wstring name(size, L'\0');
    if (size == 0 || !GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size)) {
      return LastError("GetComputerNameEx");
    }
    name.resize(size);
    return Narrow(name);
  }

  Result<std::span<const NetInterface>> Interfaces() override {
    auto list = AdapterList::Read(GAA_FLAG_INCLUDE_PREFIX);
    if (!list.ok()) return list.error();
    interfaces_.clear();
    for (const auto* adapter = list->begin(); adapter != nullptr; adapter = adapter->Next) {
      NetInterface& added = interfaces_.emplace_back();
      added.name = FriendlyName(*adapter);
      added.up = adapter->OperStatus == IfOperStatusUp;
      added.loopback = adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
      // The list carries every address at once, so no interface's addresses can fail.
      added.addresses = AddressesOf(*adapter);
    }
    return std::span<const NetInterface>(interfaces_);
  }

  // Family and version as OsFamilyFromProductName and OsVersionText write them
  // ("Microsoft Windows 10 Pro", "10.0.19045").
  Result<PlatformInfo> HostPlatform() override {
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (RtlGetVersion(&version) != 0) return Error{"RtlGetVersion failed"};

    DWORD bytes = 0;
    LSTATUS rc = RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProductName", RRF_RT_REG_SZ,
                              nullptr, nullptr, &bytes);
    std::wstring product;
    if (rc == ERROR_SUCCESS) {
      product.resize(bytes / sizeof(wchar_t) + 1);
      bytes = static_cast<DWORD>(product.size() * sizeof(wchar_t));
      rc = RegGetValueW(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"ProductName", RRF_RT_REG_SZ,
                        nullptr, product.data(), &bytes);
    }
    if (rc != ERROR_SUCCESS) return WindowsError("read", kProductNamePath, rc);
    // The value's size counts its terminating null.
    product.resize(wcsnlen(product.c_str(), bytes / sizeof(wchar_t)));
    return PlatformInfo{
        OsFamilyFromProductName(Narrow(product), version.dwBuildNumber),
        OsVersionText(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber)};
  }

  Result<double> CpuPercent() override {
    const auto times = ReadCpuTimes();
    if (!times.ok()) return times.error();
    const double percent = CpuBusyPercent(last_cpu_, *times);
    last_cpu_ = *times;
    return percent;
  }

  Result<int> CpuCount() override {
    const DWORD count = GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (count == 0) return LastError("GetActiveProcessorCount");
    return static_cast<int>(count);
  }

  // Windows keeps no load averages; the collector leaves the three readings out.
  Result<LoadAverage> LoadAverages() override { return Error{"load averages: windows keeps none"}; }

  Result<MemoryUse> Memory() override {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    if (!GlobalMemoryStatusEx(&status)) return LastError("GlobalMemoryStatusEx");
    return MemoryFromStatus(status.ullTotalPhys, status.ullAvailPhys);
  }

  Result<SwapUse> Swap() override {
    PERFORMANCE_INFORMATION info{};
    if (!GetPerformanceInfo(&info, sizeof info)) return LastError("GetPerformanceInfo");
    return SwapFromPageFile(
        PageFileFigures{info.CommitTotal, info.CommitLimit, info.PhysicalTotal, info.PageSize});
  }

  Result<DiskUse> DiskUsage(const std::string& path) override {
    ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
    if (!GetDiskFreeSpaceExW(Widen(path).c_str(), &free_to_caller, &total, &total_free)) {
      return WindowsError("GetDiskFreeSpaceEx", path, GetLastError());
    }
    return DiskFromFreeSpace(total.QuadPart, total_free.QuadPart, free_to_caller.QuadPart);
  }

  Result<BootTimes> HostTimes() override {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return BootTimesFromTicks(now, GetTickCount64());
  }

  // As Go's gopsutil counts processes on Windows: the identifiers EnumProcesses lists.
  Result<std::uint64_t> ProcessCount() override {
    std::vector<DWORD> ids(1024);
    for (;;) {
      const auto bytes = static_cast<DWORD>(ids.size() * sizeof(DWORD));
      DWORD filled = 0;
      if (!EnumProcesses(ids.data(), bytes, &filled)) return LastError("EnumProcesses");
      // A full buffer may have cut the list short: ask again with more room.
      if (filled < bytes) return std::uint64_t{filled / sizeof(DWORD)};
      ids.resize(ids.size() * 2);
    }
  }

  Result<std::vector<NetCounter>> NetCounters() override {
    constexpr ULONG kNamesOnly = GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST |
                                 GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    auto list = AdapterList::Read(kNamesOnly);
    if (!list.ok()) return list.error();
    std::vector<AdapterName> adapters;
    for (const auto* adapter = list->begin(); adapter != nullptr; adapter = adapter->Next) {
      adapters.push_back(AdapterName{adapter->Luid.Value, FriendlyName(*adapter)});
    }

    MIB_IF_TABLE2* raw = nullptr;
    if (const DWORD rc = GetIfTable2(&raw); rc != NO_ERROR) {
      return Error{"GetIfTable2: " + WindowsErrorText(rc)};
    }
    const IfTable table(raw);
    std::vector<IfTableRow> rows;
    rows.reserve(table->NumEntries);
    for (ULONG i = 0; i < table->NumEntries; ++i) {
      const MIB_IF_ROW2& row = table->Table[i];
      rows.push_back(IfTableRow{row.InterfaceLuid.Value, row.OutOctets, row.InOctets});
    }
    return CountersOfAdapters(adapters, rows);
  }

 private:
  WindowsCpuTimes last_cpu_;
  // The latest interface listing, which Interfaces hands out.
  std::vector<NetInterface> interfaces_;
};

}  // namespace

std::unique_ptr<SystemReader> MakeSystemReader() {
  return std::make_unique<WindowsSystemReader>();
}

}  // namespace orvo::platform
