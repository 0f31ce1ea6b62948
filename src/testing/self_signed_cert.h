// Self-signed certificates for HTTPS on loopback: the tests' servers and the development server.
#pragma once

#include <openssl/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace orvo::testkit {

struct X509Deleter {
  void operator()(X509* certificate) const;
};
struct PrivateKeyDeleter {
  void operator()(EVP_PKEY* key) const;
};

// A P-256 key and a certificate signed by that key, valid from an hour ago (so that a clock a
// little behind still accepts it) for valid_for after now.
struct SelfSignedCertificate {
  std::unique_ptr<EVP_PKEY, PrivateKeyDeleter> key;
  std::unique_ptr<X509, X509Deleter> certificate;
  std::string certificate_pem;
  std::string key_pem;  // unencrypted PKCS #8
};

// alt_names in OpenSSL's subjectAltName syntax ("IP:127.0.0.1,DNS:localhost"). The serial
// number is random, so that a client that saw an earlier certificate of the same issuer name
// does not take the two for one.
Result<SelfSignedCertificate> MakeSelfSignedCertificate(const std::string& alt_names,
                                                        const std::string& common_name,
                                                        std::chrono::seconds valid_for);

}  // namespace orvo::testkit
