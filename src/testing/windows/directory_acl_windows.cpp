#include "testing/windows/directory_acl_windows.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdio>

#include "platform/windows/wide_text_windows.h"

namespace orvo::testkit {
namespace {

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "?";
  std::string narrow = platform::Narrow(text);
  LocalFree(text);
  return narrow;
}

std::string WellKnownSidText(WELL_KNOWN_SID_TYPE type) {
  BYTE buffer[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof buffer;
  if (!CreateWellKnownSid(type, nullptr, buffer, &size)) return "?";
  return SidText(buffer);
}

std::string Entry(BYTE type, BYTE flags, ACCESS_MASK mask, const std::string& sid) {
  std::string text = type == ACCESS_ALLOWED_ACE_TYPE  ? "allow"
                     : type == ACCESS_DENIED_ACE_TYPE ? "deny"
                                                      : "type" + std::to_string(type);
  std::string flag_text;
  auto add = [&](BYTE bit, const char* name) {
    if ((flags & bit) == 0) return;
    if (!flag_text.empty()) flag_text.push_back('|');
    flag_text.append(name);
  };
  add(OBJECT_INHERIT_ACE, "oi");
  add(CONTAINER_INHERIT_ACE, "ci");
  add(NO_PROPAGATE_INHERIT_ACE, "np");
  add(INHERIT_ONLY_ACE, "io");
  add(INHERITED_ACE, "inherited");
  char mask_text[16];
  std::snprintf(mask_text, sizeof mask_text, "0x%lx", static_cast<unsigned long>(mask));
  return text + " " + (flag_text.empty() ? "-" : flag_text) + " " + mask_text + " " + sid;
}

}  // namespace

std::string DescribeDacl(const std::string& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD status = GetNamedSecurityInfoW(platform::Widen(path).c_str(), SE_FILE_OBJECT,
                                             DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                             nullptr, &descriptor);
  if (status != ERROR_SUCCESS) return "error " + std::to_string(status);
  std::string text = DescribeDescriptorDacl(descriptor);
  LocalFree(descriptor);
  return text;
}

std::string DescribeDescriptorDacl(void* descriptor) {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return "unreadable";
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  GetSecurityDescriptorControl(descriptor, &control, &revision);
  std::string text = (control & SE_DACL_PROTECTED) != 0 ? "protected" : "inheriting";
  if (dacl == nullptr) text += "; no dacl";
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (!GetAce(dacl, i, &ace)) {
      text += "; unreadable";
      continue;
    }
    const auto* header = static_cast<ACE_HEADER*>(ace);
    // Allowed and denied entries share one layout: header, mask, then the SID.
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    text += "; " + Entry(header->AceType, header->AceFlags, allowed->Mask,
                         SidText(const_cast<DWORD*>(&allowed->SidStart)));
  }
  return text;
}

std::string ManagedDaclDescription() {
  constexpr BYTE kInherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
  return "protected; " +
         Entry(ACCESS_ALLOWED_ACE_TYPE, kInherit, FILE_ALL_ACCESS,
               WellKnownSidText(WinLocalSystemSid)) +
         "; " +
         Entry(ACCESS_ALLOWED_ACE_TYPE, kInherit, FILE_ALL_ACCESS,
               WellKnownSidText(WinBuiltinAdministratorsSid)) +
         "; " +
         Entry(ACCESS_ALLOWED_ACE_TYPE, kInherit, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE,
               WellKnownSidText(WinBuiltinUsersSid));
}

std::string LogFileDaclDescription() {
  return "protected; " +
         Entry(ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS, WellKnownSidText(WinLocalSystemSid)) +
         "; " +
         Entry(ACCESS_ALLOWED_ACE_TYPE, 0, FILE_ALL_ACCESS,
               WellKnownSidText(WinBuiltinAdministratorsSid));
}

}  // namespace orvo::testkit
