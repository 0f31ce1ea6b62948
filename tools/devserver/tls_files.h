// The self-signed certificate and key for HTTPS, made once and kept in two PEM files.
#pragma once

#include <string>

#include "base/result.h"

namespace orvo::devserver {

struct TlsFiles {
  std::string certificate_path;  // written with mode 0644: it is public
  std::string key_path;          // written with mode 0600
};

// When neither file exists, makes a P-256 key and a certificate signed by it, valid for a
// year, for localhost, 127.0.0.1 and listen_address when that is another IP address, and
// writes both; returns true then. When both exist they are kept as they are (false). Only
// one of them existing is an error, as is a key file that group or others may read.
Result<bool> EnsureSelfSignedCertificate(const TlsFiles& files, const std::string& listen_address);

}  // namespace orvo::devserver
