// The access rules of the directories the agent makes: Windows' counterpart of mode 0755 under
// root.
#pragma once

#include <windows.h>

#include "base/result.h"

namespace orvo::platform {

// A protected DACL, so nothing is inherited from the parent (a parent that lets users modify
// would otherwise pass that on), with three entries that every file and folder below inherits
// (OICI):
//   SY (LocalSystem)            FA: full control, as root has; the agent runs as this account
//   BA (Administrators)         FA: full control
//   BU (Users)            0x1200a9: read and execute only, which is 0755's r-x for others:
//                                   SYNCHRONIZE, READ_CONTROL, list/read data, read extended
//                                   attributes, traverse/execute, read attributes
// No owner or group entry: the creating account (SYSTEM or an administrator) already has full
// control through the entries above.
inline constexpr wchar_t kManagedDirectorySddl[] =
    L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";

// kManagedDirectorySddl as a security descriptor, released when its owner goes.
class ManagedDirectorySecurity {
 public:
  static Result<ManagedDirectorySecurity> Make();

  ManagedDirectorySecurity(ManagedDirectorySecurity&& other) noexcept;
  ManagedDirectorySecurity& operator=(ManagedDirectorySecurity&& other) noexcept;
  ManagedDirectorySecurity(const ManagedDirectorySecurity&) = delete;
  ManagedDirectorySecurity& operator=(const ManagedDirectorySecurity&) = delete;
  ~ManagedDirectorySecurity();

  // For CreateDirectoryW and NtCreateFile; valid while this object lives and is not moved
  // from.
  SECURITY_ATTRIBUTES* attributes() { return &attributes_; }
  PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

  // Sets the protected DACL on a directory open with WRITE_DAC, as the descriptor given at
  // creation should have: Wine 8 ignores a creation descriptor, and an existing directory has
  // none. 0 or the Win32 error code.
  DWORD ApplyTo(HANDLE directory) const;

 private:
  explicit ManagedDirectorySecurity(PSECURITY_DESCRIPTOR descriptor);

  PSECURITY_DESCRIPTOR descriptor_ = nullptr;
  SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace orvo::platform
