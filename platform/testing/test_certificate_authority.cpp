/*
 * Makes X.509 certificates and their keys in memory with OpenSSL and writes them out as PEM. Build
 * is the shared core: root, issued and self-signed certificates differ only in the issuer, the
 * signing key and the authority flag it is given. The constructor makes the root, and Issue then
 * signs with the root's key, while SelfSigned needs no authority at all. Finished certificates go
 * to Certificate::Adopt, and the keys are freed by hand.
 */
#include "platform/testing/test_certificate_authority.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <stdexcept>

namespace tarvex::platform {
namespace {

EVP_PKEY* NewKey(TestKeyKind kind = TestKeyKind::kEcP256) {
  EVP_PKEY* key = kind == TestKeyKind::kRsa1024 ? EVP_RSA_gen(1024) : EVP_EC_gen("P-256");
  if (!key) throw std::runtime_error("key generation failed");
  return key;
}

std::string KeyPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher leaves the key unencrypted, so a server can load it without a passphrase.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  // This only points into the BIO's own buffer, so the text is copied into the string before
  // BIO_free releases it.
  long length = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(length));
  BIO_free(bio);
  return pem;
}

void AddExtension(X509* certificate, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // Values such as "hash" and "keyid:always" are computed from these two certificates, so the
  // subject's public key must be set before this runs.
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value.c_str());
  if (!extension) throw std::runtime_error("bad extension " + value);
  // OpenSSL adds its own copy at the end of the list, so the original is still ours to free.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// Builds and signs a certificate; issuer none means self-signed.
X509* Build(const CertificateRequest& request, EVP_PKEY* subjectKey, X509* issuer, EVP_PKEY* issuerKey,
            bool isAuthority) {
  X509* certificate = X509_new();
  // The field counts from zero: 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate, 2);
  unsigned char serial[8];
  RAND_bytes(serial, sizeof serial);
  // Clearing the top bit keeps the encoded serial within eight bytes: a first byte of 0xF3 becomes
  // 0x73 and needs no leading zero.
  serial[0] &= 0x7F;
  BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(number, X509_get_serialNumber(certificate));
  BN_free(number);
  // Both offsets count from now and may be negative: a NotAfter of -60 gives a certificate that
  // expired a minute ago.
  X509_gmtime_adj(X509_getm_notBefore(certificate), static_cast<long>(request.NotBefore.count()));
  X509_gmtime_adj(X509_getm_notAfter(certificate), static_cast<long>(request.NotAfter.count()));
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tarvex Tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(request.CommonName.c_str()), -1, -1, 0);
  // A self-signed certificate names itself as issuer, so its subject must be complete by this
  // point.
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : name);
  X509_set_pubkey(certificate, subjectKey);
  X509* signer = issuer ? issuer : certificate;
  if (isAuthority) {
    AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(certificate, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(certificate, signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(certificate, signer, NID_ext_key_usage, "serverAuth");
  }
  AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
  // The identifier is copied from the issuer's subject key identifier, which Build gave the root
  // on the line above.
  if (issuer) AddExtension(certificate, signer, NID_authority_key_identifier, "keyid:always");
  std::string alternativeNames;
  for (const auto& dns : request.DnsNames)
    alternativeNames += (alternativeNames.empty() ? "" : ",") + ("DNS:" + dns);
  for (const auto& ip : request.IpAddresses)
    alternativeNames += (alternativeNames.empty() ? "" : ",") + ("IP:" + ip);
  if (!alternativeNames.empty()) AddExtension(certificate, signer, NID_subject_alt_name, alternativeNames);
  const EVP_MD* digest = request.Digest == TestSignatureDigest::kSha1 ? EVP_sha1() : EVP_sha256();
  // Signing comes last because the signature covers every field and extension set before it.
  if (X509_sign(certificate, issuerKey, digest) <= 0) throw std::runtime_error("signing failed");
  return certificate;
}

}  // namespace

void IssuedCertificate::WriteFiles(const std::string& certificateFile, const std::string& keyFile,
                                   const std::vector<Certificate>& chain) const {
  // The server's own certificate goes first and its issuers follow, the order TLS expects in a
  // chain file.
  std::ofstream certificates(certificateFile, std::ios::trunc);
  certificates << Cert.Pem();
  for (const auto& issuer : chain) certificates << issuer.Pem();
  std::ofstream key(keyFile, std::ios::trunc);
  key << KeyPem;
}

TestCertificateAuthority::TestCertificateAuthority(const std::string& commonName) : key_(NewKey()) {
  CertificateRequest request{
      commonName, {}, {}, std::chrono::seconds(-3600), std::chrono::seconds(30 * 24 * 3600)};
  root_.Cert = Certificate::Adopt(Build(request, key_, nullptr, key_, true));
  root_.KeyPem = KeyPem(key_);
}

TestCertificateAuthority::~TestCertificateAuthority() {
  EVP_PKEY_free(key_);
}

IssuedCertificate TestCertificateAuthority::Issue(const CertificateRequest& request) const {
  // The certificate and the PEM text each hold what they need of the key, so it can be freed
  // before returning.
  EVP_PKEY* key = NewKey(request.Key);
  IssuedCertificate issued{Certificate::Adopt(Build(request, key, root_.Cert.Native(), key_, false)),
                           KeyPem(key)};
  EVP_PKEY_free(key);
  return issued;
}

IssuedCertificate TestCertificateAuthority::SelfSigned(const CertificateRequest& request) {
  EVP_PKEY* key = NewKey(request.Key);
  IssuedCertificate issued{Certificate::Adopt(Build(request, key, nullptr, key, false)), KeyPem(key)};
  EVP_PKEY_free(key);
  return issued;
}

}  // namespace tarvex::platform
