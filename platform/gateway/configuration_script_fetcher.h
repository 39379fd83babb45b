#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::platform {

// Downloads configuration scripts over HTTP or HTTPS (HttpTransfer). The body is read whole up to a size cap,
// within one time limit for the whole exchange. Redirects are not followed, gateway variables of the
// environment are not used for the download itself, and HTTPS peers are verified against the platform's
// trust store. Thread-safe: every call uses its own connection.
class ConfigurationScriptFetcher {
 public:
  struct Options {
    std::chrono::milliseconds timeout{10000};
    size_t maxBytes = 1 << 20;
  };

  struct Response {
    int32_t status = 0;
    std::string reason;  // the reason phrase of the status line
    std::string body;    // the bytes as sent (the scripts are UTF-8 text)
  };

  // The platform's protocol-version flags for the HTTPS downloads of this process: 0xC0 TLS 1.0, 0x300 TLS
  // 1.1, 0xC00 TLS 1.2, 0x3000 TLS 1.3. The lowest version named becomes the lowest version accepted; 0 keeps
  // the library's default. Start-up sets 3072 (TLS 1.2).
  static void SetSecurityProtocols(int32_t flags);
  static int32_t SecurityProtocols();

  ConfigurationScriptFetcher() : ConfigurationScriptFetcher(Options{}) {}
  explicit ConfigurationScriptFetcher(Options options) : options_(options) {}

  // Any status comes back as a response. Throws GatewayError for a URL that is not http or https, a
  // transport failure, a time-out, or a body larger than the cap.
  Response Fetch(std::string_view url) const;

 private:
  Options options_;
};

}  // namespace tarvex::platform
