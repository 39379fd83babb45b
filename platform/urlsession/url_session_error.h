#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/urlsession/server_certificate.h"

namespace tarvex::platform {

// Why an HTTP exchange failed. The kind is decided from libcurl's result code and from the certificate
// check's own record, never from message text.
enum class UrlFailure {
  kBadUrl,            // the text is not a URL
  kSchemeRefused,     // a scheme the session does not allow (http for an https-only session)
  kTimeout,
  kTooLarge,          // the body is larger than the cap
  kCertificate,       // the server's certificate was refused; Certificate() tells why
  kFile,              // the file to upload cannot be read
  kTransport,         // any other network or protocol failure
  kUnavailable,       // libcurl cannot be loaded in this process; the message says why
};

class UrlSessionError : public std::runtime_error {
 public:
  UrlSessionError(UrlFailure kind, const std::string& message,
                  std::optional<ServerCertificate> certificate = std::nullopt)
      : std::runtime_error(message), kind_(kind), certificate_(std::move(certificate)) {}

  UrlFailure Kind() const { return kind_; }
  // For kCertificate: the refused certificate with the check's verdict.
  const std::optional<ServerCertificate>& Certificate() const { return certificate_; }

 private:
  UrlFailure kind_;
  std::optional<ServerCertificate> certificate_;
};

}  // namespace tarvex::platform
