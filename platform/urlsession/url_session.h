#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "platform/urlsession/http_transfer.h"

namespace tarvex::platform {

// The app's HTTP client: https only, redirects never followed (a 3xx is answered as it is), certificate
// chain and host name verified, one time limit per exchange and a cap on the body. A certificate hook may
// replace the default rule (trusted chain and matching host name); libcurl's host-name check stays on
// whatever the hook says. Thread-safe; each call is one exchange on its own connection.
class UrlSession {
 public:
  struct Options {
    std::chrono::milliseconds timeout{15000};
    size_t maxBytes = 64 * 1024;
    CertificateCheck check;
    std::shared_ptr<const TrustStore> trust;  // null: TrustStore::Default()
  };

  UrlSession() : UrlSession(Options{}) {}
  explicit UrlSession(Options options) : options_(std::move(options)) {}

  // GET with "Cache-Control: no-cache"; the body is the response's bytes as text. Any status is answered.
  // Throws UrlSessionError.
  HttpResponse Get(std::string_view url) const;
  // Sends the file's bytes as the body of a request with the given method. Throws UrlSessionError.
  HttpResponse UploadFile(std::string_view url, const std::filesystem::path& file, std::string_view method) const;

  // A hook that accepts exactly the certificate with this SHA-256, and only while it is within its validity
  // period and valid for the URL's host name; any chain problem is overlooked for it.
  static CertificateCheck PinnedTo(const std::array<uint8_t, 32>& sha256);

 private:
  HttpRequest Prepare(std::string_view url) const;
  Options options_;
};

}  // namespace tarvex::platform
