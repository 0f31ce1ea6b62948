// The self-signed certificate: names, key, signature, validity, and PEM texts that read back.
#include "testing/self_signed_cert.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <gtest/gtest.h>

namespace orvo::testkit {
namespace {

using std::chrono::hours;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

std::unique_ptr<BIO, BioDeleter> ReadOnlyBio(const std::string& text) {
  return std::unique_ptr<BIO, BioDeleter>(BIO_new_mem_buf(text.data(), int(text.size())));
}

// Whole days (rounded down) and seconds from now to the time, as OpenSSL counts them.
long SecondsFromNow(const ASN1_TIME* time) {
  int days = 0;
  int seconds = 0;
  if (ASN1_TIME_diff(&days, &seconds, nullptr, time) != 1) return 0;
  return long(days) * 86400 + seconds;
}

TEST(SelfSignedCertificate, NamesTheGivenHostsAndIsSignedByItsOwnKey) {
  auto made =
      MakeSelfSignedCertificate("IP:127.0.0.1,IP:::1,DNS:localhost", "test-server", hours(24));
  ASSERT_TRUE(made.ok()) << made.error().message;
  X509* certificate = made->certificate.get();

  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.1", 0), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "::1", 0), 1);
  EXPECT_EQ(X509_check_host(certificate, "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_ip_asc(certificate, "127.0.0.2", 0), 0);
  EXPECT_EQ(X509_check_host(certificate, "example.com", 0, 0, nullptr), 0);

  EXPECT_EQ(X509_check_private_key(certificate, made->key.get()), 1);
  EXPECT_EQ(X509_verify(certificate, made->key.get()), 1);
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate)),
            0);
  char common_name[64] = {};
  X509_NAME_get_text_by_NID(X509_get_subject_name(certificate), NID_commonName, common_name,
                            sizeof common_name);
  EXPECT_STREQ(common_name, "test-server");

  // Valid since an hour ago, for the time asked for.
  EXPECT_NEAR(SecondsFromNow(X509_get0_notBefore(certificate)), -3600, 60);
  EXPECT_NEAR(SecondsFromNow(X509_get0_notAfter(certificate)), 24 * 3600, 60);
}

TEST(SelfSignedCertificate, PemTextsReadBackAsTheSameCertificateAndKey) {
  auto made = MakeSelfSignedCertificate("DNS:localhost", "localhost", hours(1));
  ASSERT_TRUE(made.ok()) << made.error().message;

  auto certificate_bio = ReadOnlyBio(made->certificate_pem);
  std::unique_ptr<X509, X509Deleter> certificate(
      PEM_read_bio_X509(certificate_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(certificate, nullptr) << made->certificate_pem;
  EXPECT_EQ(X509_cmp(certificate.get(), made->certificate.get()), 0);

  auto key_bio = ReadOnlyBio(made->key_pem);
  std::unique_ptr<EVP_PKEY, PrivateKeyDeleter> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_eq(key.get(), made->key.get()), 1);
  EXPECT_EQ(made->key_pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u) << "not unencrypted PKCS #8";
}

TEST(SelfSignedCertificate, EachHasItsOwnKeyAndSerial) {
  auto first = MakeSelfSignedCertificate("DNS:localhost", "localhost", hours(1));
  auto second = MakeSelfSignedCertificate("DNS:localhost", "localhost", hours(1));
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(first->certificate.get()),
                             X509_get0_serialNumber(second->certificate.get())),
            0);
  EXPECT_NE(EVP_PKEY_eq(first->key.get(), second->key.get()), 1);
  // RFC 5280: a positive serial.
  EXPECT_GT(ASN1_INTEGER_get(X509_get0_serialNumber(first->certificate.get())), 0);
}

TEST(SelfSignedCertificate, RefusesNamesOpenSslCannotRead) {
  auto made = MakeSelfSignedCertificate("NOTAKIND:localhost", "localhost", hours(1));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message, "cannot make a certificate for NOTAKIND:localhost");
}

}  // namespace
}  // namespace orvo::testkit
