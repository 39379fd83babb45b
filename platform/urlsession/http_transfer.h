#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trust/trust_store.h"
#include "platform/urlsession/server_certificate.h"

namespace tarvex::platform {

class CurlLibrary;

// Decides whether a server certificate is accepted; runs inside the TLS handshake on the calling thread.
using CertificateCheck = std::function<bool(const ServerCertificate& certificate)>;

struct HttpRequest {
  std::string Url;
  // The schemes the exchange may use, in libcurl's protocol-list form.
  std::string Schemes = "https";
  // Empty: GET, or PUT when a file is uploaded.
  std::string Method;
  std::vector<std::string> Headers;
  std::chrono::milliseconds Timeout{15000};
  // The largest body accepted; a longer one fails the exchange.
  size_t MaxBytes = 64 * 1024;
  // The request body, read from this file.
  std::optional<std::filesystem::path> UploadFile;
  // Empty: a certificate is accepted when its chain is trusted and it is valid for the URL's host.
  CertificateCheck Check;
  // Null: TrustStore::Default().
  std::shared_ptr<const TrustStore> Trust;
  // Sees every response header line, status lines included.
  std::function<void(std::string_view line)> OnHeaderLine;
};

struct HttpResponse {
  int32_t Status = 0;
  std::string Body;
  // The server's certificate as the check saw it (HTTPS only).
  std::optional<ServerCertificate> Certificate;
};

// One HTTP exchange over libcurl: redirects are never followed (a 3xx comes back as a response), gateway
// variables of the environment are not used, the whole exchange has one time limit, and the body is read up
// to a cap. HTTPS servers are checked with the platform's TrustStore from libcurl's SSL-context hook, as the
// TLS transport checks them, and libcurl's own host-name check stays on as well. Thread-safe: every call
// uses its own connection.
class HttpTransfer {
 public:
  // Any status comes back as a response. Throws UrlSessionError for every failure, kUnavailable when libcurl
  // cannot be loaded. The first form uses the process's libcurl.
  static HttpResponse Perform(const HttpRequest& request);
  static HttpResponse Perform(const HttpRequest& request, const CurlLibrary& library);

  // The platform's protocol-version flags for the HTTPS exchanges of this process: 0xC0 TLS 1.0, 0x300 TLS
  // 1.1, 0xC00 TLS 1.2, 0x3000 TLS 1.3. The lowest version named becomes the lowest version accepted; 0 keeps
  // the library's default.
  static void SetSecurityProtocols(int32_t flags);
  static int32_t SecurityProtocols();
};

}  // namespace tarvex::platform
