/*
 * Checks Certificate against certificates issued on the spot by a test authority, so the dates are
 * relative to the current time and no stored files can expire. The cases cover reading back what
 * was encoded, dates outside the clock's range, and input that is not exactly one certificate or
 * is a series of them.
 */
#include "platform/trust/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "platform/testing/test_certificate_authority.h"

namespace tarvex::platform {
namespace {

TEST(CertificateTest, DerRoundTripKeepsTheFacts) {
  TestCertificateAuthority authority("Test Root");
  auto issued =
      authority.Issue({"server.test", {"server.test"}, {}, std::chrono::seconds(-60), std::chrono::hours(2)});
  auto der = issued.Cert.Der();
  auto copy = Certificate::FromDer(der);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->Der(), der);
  EXPECT_EQ(copy->SubjectText(), "CN=server.test,O=Tarvex Tests");
  EXPECT_EQ(copy->IssuerText(), "CN=Test Root,O=Tarvex Tests");
  const auto now = std::chrono::system_clock::now();
  EXPECT_LT(copy->NotBefore(), now);
  // The certificate ends 120 minutes from now; ten minutes either way absorb delays, yet a UTC
  // time misread as local time, an hour or more off, would fall outside.
  EXPECT_GT(copy->NotAfter(), now + std::chrono::minutes(110));
  EXPECT_LT(copy->NotAfter(), now + std::chrono::minutes(130));

  unsigned char expected[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The digest is computed separately over the DER bytes, so the test does not rely on
  // X509_digest. Its 20 bytes make 40 hexadecimal digits.
  EVP_Digest(der.data(), der.size(), expected, &length, EVP_sha1(), nullptr);
  EXPECT_EQ(copy->Sha1Hash(), std::vector<uint8_t>(expected, expected + length));
  EXPECT_EQ(copy->ThumbprintText().size(), 40u);
}

TEST(CertificateTest, DatesBeyondTheClocksRangeAreClamped) {
  TestCertificateAuthority authority("Test Root");
  // 24 * 366 * 975 hours is roughly 977 years, far past 2262, while the start date stays in range
  // and must come through unclamped.
  auto issued = authority.Issue(
      {"server.test", {"server.test"}, {}, std::chrono::seconds(-60), std::chrono::hours(24 * 366 * 975)});
  EXPECT_EQ(issued.Cert.NotAfter(), std::chrono::system_clock::time_point::max());
  EXPECT_LT(issued.Cert.NotBefore(), std::chrono::system_clock::now());
}

TEST(CertificateTest, BytesThatAreNotOneCertificateGiveNone) {
  TestCertificateAuthority authority("Test Root");
  auto der = authority.Root().Der();
  // One byte short, the encoding is incomplete and parsing fails. With one byte too many, parsing
  // succeeds and only the cursor check in FromDer refuses it.
  auto truncated = std::vector<uint8_t>(der.begin(), der.end() - 1);
  auto trailing = der;
  trailing.push_back(0);
  EXPECT_FALSE(Certificate::FromDer({}).has_value());
  EXPECT_FALSE(Certificate::FromDer(truncated).has_value());
  EXPECT_FALSE(Certificate::FromDer(trailing).has_value());
  const std::vector<uint8_t> garbage{0x30, 0x82, 0xFF, 0xFF, 1, 2, 3};
  EXPECT_FALSE(Certificate::FromDer(garbage).has_value());
}

TEST(CertificateTest, PemTextGivesEveryCertificateInOrder) {
  TestCertificateAuthority authority("Test Root");
  auto leaf = authority.Issue({"a.test", {"a.test"}});
  auto certificates = Certificate::FromPem(leaf.Cert.Pem() + authority.Root().Pem());
  ASSERT_EQ(certificates.size(), 2u);
  EXPECT_EQ(certificates[0].Der(), leaf.Cert.Der());
  EXPECT_EQ(certificates[1].Der(), authority.Root().Der());
  // Text without a PEM block ends the reading loop at once, giving an empty list rather than an
  // error.
  EXPECT_TRUE(Certificate::FromPem("not a certificate").empty());
}

}  // namespace
}  // namespace tarvex::platform
