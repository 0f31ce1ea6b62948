/*
 * Provides the HTTPS key pair, reusing an existing one or creating it. EnsureSelfSignedCertificate
 * first looks at which files exist, and only when it finds neither does it build the names, make
 * the certificate and write both files. The key is written before the certificate and taken back
 * if the certificate fails.
 */
#include "devserver/tls_files.h"

#include <chrono>
#include <filesystem>

#include "devserver/private_file.h"
#include "testing/self_signed_cert.h"

namespace orvo::devserver {
namespace {

constexpr std::chrono::hours kValidity{365 * 24};

// "IP:127.0.0.1,DNS:localhost", plus the listen address when it is another IP literal.
std::string SubjectAltNames(const std::string& listen_address) {
  std::string names = "IP:127.0.0.1,DNS:localhost";
  const bool is_ip = listen_address.find_first_not_of("0123456789.") == std::string::npos ||
                     listen_address.find(':') != std::string::npos;
  const bool unspecified = listen_address == "0.0.0.0" || listen_address == "::";
  if (is_ip && !unspecified && listen_address != "127.0.0.1" && !listen_address.empty()) {
    names += ",IP:" + listen_address;
  }
  return names;
}

}  // namespace

Result<bool> EnsureSelfSignedCertificate(const TlsFiles& files, const std::string& listen_address) {
  std::error_code ec;
  const bool have_certificate = std::filesystem::exists(files.certificate_path, ec);
  const bool have_key = std::filesystem::exists(files.key_path, ec);
  if (have_certificate && have_key) {
    // A kept pair retains the names it was made with, whatever listen_address is now.
    if (auto private_key = CheckOwnerOnly(files.key_path); !private_key.ok()) {
      return private_key.error();
    }
    return false;
  }
  if (have_certificate || have_key) {
    return Error{"only one of " + files.certificate_path + " and " + files.key_path +
                 " exists: give both or neither"};
  }
  auto made = testkit::MakeSelfSignedCertificate(SubjectAltNames(listen_address), "orvo-devserver",
                                                 kValidity);
  if (!made.ok()) return made.error();
  if (auto written = WriteNewFile(files.key_path, made->key_pem, 0600); !written.ok()) {
    return written.error();
  }
  if (auto written = WriteNewFile(files.certificate_path, made->certificate_pem, 0644);
      !written.ok()) {
    // A key left alone would make the next run stop at the "only one of" error. The removal's own
    // result is ignored so that the write error is reported.
    std::filesystem::remove(files.key_path, ec);
    return written.error();
  }
  return true;
}

}  // namespace orvo::devserver
