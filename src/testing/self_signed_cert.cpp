#include "testing/self_signed_cert.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>

namespace orvo::testkit {
namespace {

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* extension) const { X509_EXTENSION_free(extension); }
};
using Bio = std::unique_ptr<BIO, BioDeleter>;

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(size));
}

// A positive serial of up to 63 random bits (RFC 5280 asks for a positive number).
bool SetRandomSerial(X509* certificate) {
  unsigned char bytes[8];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
  std::uint64_t serial = 0;
  for (const unsigned char byte : bytes) serial = serial << 8 | byte;
  return ASN1_INTEGER_set_uint64(X509_get_serialNumber(certificate), serial >> 1 | 1) == 1;
}

}  // namespace

void X509Deleter::operator()(X509* certificate) const {
  X509_free(certificate);
}

void PrivateKeyDeleter::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

Result<SelfSignedCertificate> MakeSelfSignedCertificate(const std::string& alt_names,
                                                        const std::string& common_name,
                                                        std::chrono::seconds valid_for) {
  SelfSignedCertificate made;
  made.key.reset(EVP_EC_gen("P-256"));
  made.certificate.reset(X509_new());
  if (!made.key || !made.certificate) return Error{"cannot make a key and certificate"};
  X509* certificate = made.certificate.get();
  bool ok = X509_set_version(certificate, 2) == 1 && SetRandomSerial(certificate) &&
            X509_gmtime_adj(X509_getm_notBefore(certificate), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(certificate), long(valid_for.count())) != nullptr &&
            X509_set_pubkey(certificate, made.key.get()) == 1;
  X509_NAME* name = X509_get_subject_name(certificate);
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(common_name.c_str()), -1,
                                  -1, 0) == 1 &&
       X509_set_issuer_name(certificate, name) == 1;
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> alt(
      X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, alt_names.c_str()));
  ok = ok && alt && X509_add_ext(certificate, alt.get(), -1) == 1 &&
       X509_sign(certificate, made.key.get(), EVP_sha256()) > 0;
  if (!ok) return Error{"cannot make a certificate for " + alt_names};

  Bio certificate_bio(BIO_new(BIO_s_mem()));
  Bio key_bio(BIO_new(BIO_s_mem()));
  if (!certificate_bio || !key_bio || PEM_write_bio_X509(certificate_bio.get(), certificate) != 1 ||
      PEM_write_bio_PrivateKey(key_bio.get(), made.key.get(), nullptr, nullptr, 0, nullptr,
                               nullptr) != 1) {
    return Error{"cannot write the certificate in PEM form"};
  }
  made.certificate_pem = BioText(certificate_bio.get());
  made.key_pem = BioText(key_bio.get());
  return made;
}

}  // namespace orvo::testkit
