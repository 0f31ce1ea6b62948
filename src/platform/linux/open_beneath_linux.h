// Opening a path below a directory descriptor so that neither a link nor ".." can lead out.
#pragma once

#include <string_view>

#include "platform/linux/descriptor_linux.h"

namespace orvo::platform {

// A descriptor, or the errno of why none was opened.
struct BeneathOpen {
  Descriptor fd;
  int error = 0;
};

// Opens rel below the directory dir_fd with open(2) flags (O_CLOEXEC is always added) and,
// with O_CREAT, mode. No symbolic link is followed anywhere on rel, the last component
// included (ELOOP), and the lookup never rises above dir_fd (EXDEV for ".." or an absolute
// rel), so a link swapped in while the caller works cannot send the open elsewhere. An empty
// rel names dir_fd itself.
//
// Uses openat2 with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS, retried while the kernel reports
// a rename racing the lookup (EAGAIN). Where openat2 does not exist (ENOSYS) or a system-call
// filter refuses it (EPERM) the same open is made by OpenBeneathByWalk.
BeneathOpen OpenBeneath(int dir_fd, std::string_view rel, int flags, unsigned mode = 0);

// The fallback of OpenBeneath for kernels without openat2: one openat per component, each
// with O_NOFOLLOW, the directories on the way with O_PATH and O_DIRECTORY, so that a link
// anywhere fails with ELOOP or ENOTDIR. "." components are skipped and ".." refused (EXDEV).
BeneathOpen OpenBeneathByWalk(int dir_fd, std::string_view rel, int flags, unsigned mode = 0);

}  // namespace orvo::platform
