#include "devserver/tls_files.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <memory>

#include "devserver/private_file.h"

namespace orvo::devserver {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateDeleter {
  void operator()(X509* certificate) const { X509_free(certificate); }
};
struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

constexpr long kValiditySeconds = 365L * 24 * 3600;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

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

struct Made {
  std::string certificate_pem;
  std::string key_pem;
};

Result<Made> MakeCertificate(const std::string& alt_names) {
  std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
  std::unique_ptr<X509, CertificateDeleter> certificate(X509_new());
  if (!key || !certificate) return Error{"cannot make a key and certificate"};
  X509* cert = certificate.get();
  unsigned char serial[8];
  if (RAND_bytes(serial, sizeof serial) != 1) return Error{"no random bytes for a serial"};
  std::uint64_t serial_number = 0;
  for (const unsigned char byte : serial) serial_number = serial_number << 8 | byte;
  bool ok = X509_set_version(cert, 2) == 1 &&
            ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert), serial_number >> 1 | 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), kValiditySeconds) != nullptr &&
            X509_set_pubkey(cert, key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("orvo-devserver"), -1, -1,
                                  0) == 1 &&
       X509_set_issuer_name(cert, name) == 1;
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> alt(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt_names.c_str()));
  ok = ok && alt && X509_add_ext(cert, alt.get(), -1) == 1 &&
       X509_sign(cert, key.get(), EVP_sha256()) > 0;
  if (!ok) return Error{"cannot make a certificate for " + alt_names};

  Bio cert_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (!cert_bio || !key_bio || PEM_write_bio_X509(cert_bio.get(), cert) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) !=
          1) {
    return Error{"cannot write the certificate in PEM form"};
  }
  return Made{BioText(cert_bio.get()), BioText(key_bio.get())};
}

}  // namespace

Result<bool> EnsureSelfSignedCertificate(const TlsFiles& files, const std::string& listen_address) {
  std::error_code ec;
  const bool have_certificate = std::filesystem::exists(files.certificate_path, ec);
  const bool have_key = std::filesystem::exists(files.key_path, ec);
  if (have_certificate && have_key) {
    if (auto private_key = CheckOwnerOnly(files.key_path); !private_key.ok()) {
      return private_key.error();
    }
    return false;
  }
  if (have_certificate || have_key) {
    return Error{"only one of " + files.certificate_path + " and " + files.key_path +
                 " exists: give both or neither"};
  }
  auto made = MakeCertificate(SubjectAltNames(listen_address));
  if (!made.ok()) return made.error();
  if (auto written = WriteNewFile(files.key_path, made->key_pem, 0600); !written.ok()) {
    return written.error();
  }
  if (auto written = WriteNewFile(files.certificate_path, made->certificate_pem, 0644);
      !written.ok()) {
    std::filesystem::remove(files.key_path, ec);
    return written.error();
  }
  return true;
}

}  // namespace orvo::devserver
