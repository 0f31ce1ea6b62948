/*
 * Turns the SDDL text into a security descriptor owned by one object, which lends it to directory
 * creation through attributes_ or puts its DACL on an open directory with ApplyTo. attributes_
 * points at the same memory as descriptor_, so construction and moves set both together.
 */
#include "platform/windows/directory_security_windows.h"

#include <aclapi.h>
#include <sddl.h>

#include <utility>

#include "platform/windows/os_error_windows.h"

namespace orvo::platform {

Result<ManagedDirectorySecurity> ManagedDirectorySecurity::Make() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kManagedDirectorySddl, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return Error{"security descriptor: " + WindowsErrorText(GetLastError())};
  }
  return ManagedDirectorySecurity(descriptor);
}

// Takes ownership of descriptor, which must be memory that LocalFree can release, as the
// conversion in Make returns.
ManagedDirectorySecurity::ManagedDirectorySecurity(PSECURITY_DESCRIPTOR descriptor)
    : descriptor_(descriptor) {
  attributes_.nLength = sizeof attributes_;
  attributes_.lpSecurityDescriptor = descriptor_;
  attributes_.bInheritHandle = FALSE;
}

// The source is left with null in both pointers, so its destructor frees nothing.
ManagedDirectorySecurity::ManagedDirectorySecurity(ManagedDirectorySecurity&& other) noexcept
    : ManagedDirectorySecurity(std::exchange(other.descriptor_, nullptr)) {
  other.attributes_.lpSecurityDescriptor = nullptr;
}

ManagedDirectorySecurity& ManagedDirectorySecurity::operator=(
    ManagedDirectorySecurity&& other) noexcept {
  // Without this check a self-move would free the descriptor and then keep the dangling pointer.
  if (this != &other) {
    if (descriptor_ != nullptr) LocalFree(descriptor_);
    descriptor_ = std::exchange(other.descriptor_, nullptr);
    attributes_.lpSecurityDescriptor = descriptor_;
    other.attributes_.lpSecurityDescriptor = nullptr;
  }
  return *this;
}

DWORD ManagedDirectorySecurity::ApplyTo(HANDLE directory) const {
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  // Will point into descriptor_, so it is not freed separately.
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor_, &present, &dacl, &defaulted)) return GetLastError();
  // PROTECTED: no entry is inherited from the parent, now or when the parent changes later.
  return SetSecurityInfo(directory, SE_FILE_OBJECT,
                         DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                         nullptr, dacl, nullptr);
}

ManagedDirectorySecurity::~ManagedDirectorySecurity() {
  if (descriptor_ != nullptr) LocalFree(descriptor_);
}

}  // namespace orvo::platform
