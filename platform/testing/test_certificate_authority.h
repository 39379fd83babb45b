#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/trust/certificate.h"

typedef struct evp_pkey_st EVP_PKEY;

namespace tarvex::platform {

// A certificate with its private key, as tests need them to run a TLS server.
struct IssuedCertificate {
  Certificate Cert;
  std::string KeyPem;
  // Writes the certificate (and the issuer chain given) and the key as PEM files; returns nothing.
  void WriteFiles(const std::string& certificateFile, const std::string& keyFile,
                  const std::vector<Certificate>& chain = {}) const;
};

// The subject key of an issued certificate.
enum class TestKeyKind { kEcP256, kRsa1024 };
// The digest the issuer signs with.
enum class TestSignatureDigest { kSha256, kSha1 };

// What an issued certificate says about itself.
struct CertificateRequest {
  std::string CommonName;
  std::vector<std::string> DnsNames;
  std::vector<std::string> IpAddresses;
  // Validity relative to now.
  std::chrono::seconds NotBefore{-3600};
  std::chrono::seconds NotAfter{24 * 3600};
  TestKeyKind Key = TestKeyKind::kEcP256;
  TestSignatureDigest Digest = TestSignatureDigest::kSha256;
};

// A certificate authority made on the fly for tests (EC P-256 keys), so no test depends on certificates
// that expire or on the system's trust store.
class TestCertificateAuthority {
 public:
  explicit TestCertificateAuthority(const std::string& commonName);
  ~TestCertificateAuthority();
  TestCertificateAuthority(const TestCertificateAuthority&) = delete;
  TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

  const Certificate& Root() const { return root_.Cert; }
  IssuedCertificate Issue(const CertificateRequest& request) const;
  // A certificate signed by its own key.
  static IssuedCertificate SelfSigned(const CertificateRequest& request);

 private:
  IssuedCertificate root_;
  EVP_PKEY* key_ = nullptr;
};

}  // namespace tarvex::platform
