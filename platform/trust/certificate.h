#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

typedef struct x509_st X509;

namespace tarvex::platform {

// One X.509 certificate, shared cheaply (copies share the same OpenSSL object through its reference count).
// Immutable once made, so copies may be used from any thread.
class Certificate {
 public:
  Certificate() = default;
  // Takes over one reference of x509.
  static Certificate Adopt(X509* x509);
  // Adds a reference of x509.
  static Certificate Share(X509* x509);
  // The certificate of DER bytes, or none when the bytes are not one certificate.
  static std::optional<Certificate> FromDer(std::span<const uint8_t> der);
  // Every certificate of a PEM text, in order.
  static std::vector<Certificate> FromPem(std::string_view pem);

  Certificate(const Certificate& other);
  Certificate& operator=(const Certificate& other);
  Certificate(Certificate&& other) noexcept;
  Certificate& operator=(Certificate&& other) noexcept;
  ~Certificate();

  bool IsEmpty() const { return x509_ == nullptr; }
  X509* Native() const { return x509_; }

  std::vector<uint8_t> Der() const;
  std::string Pem() const;
  // Distinguished names in RFC 2253 form ("CN=host,O=Org").
  std::string SubjectText() const;
  std::string IssuerText() const;
  std::string SerialText() const;  // hexadecimal
  // SHA-1 of the DER bytes, the form in which pinned certificates are stored.
  std::vector<uint8_t> Sha1Hash() const;
  std::string ThumbprintText() const;  // Sha1Hash in hexadecimal
  std::chrono::system_clock::time_point NotBefore() const;
  std::chrono::system_clock::time_point NotAfter() const;

 private:
  explicit Certificate(X509* x509) : x509_(x509) {}
  X509* x509_ = nullptr;
};

}  // namespace tarvex::platform
