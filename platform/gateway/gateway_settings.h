#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gateway/gateway_entry.h"

namespace tarvex::platform {

// The system's gateway settings, read from the environment: http_proxy (gateway for http URLs),
// https_proxy (for https URLs), no_proxy (hosts reached directly) and tarvex_proxy_pac_url (the URL of a
// configuration script). The upper-case forms HTTPS_PROXY, NO_PROXY and TARVEX_PROXY_PAC_URL are read when
// the lower-case one is unset; HTTP_PROXY is not, since programs run for a web server can find it set from a
// request header.
//
// A gateway value is [http://][user[:password]@]host[:port][/]; the port defaults to 80 and credentials are
// dropped (the entries carry none). A value with another scheme or no usable host or port is left out and
// named in Problems(), without its credentials.
class GatewaySettings {
 public:
  static constexpr const char* kScriptUrlVariable = "tarvex_proxy_pac_url";

  static GatewaySettings FromEnvironment();
  static GatewaySettings FromValues(std::optional<std::string> httpProxy,
                                    std::optional<std::string> httpsProxy, std::optional<std::string> noProxy,
                                    std::optional<std::string> scriptUrl);

  // The entries for the URL, in order: the script entry when a script URL is set, then the gateway for the
  // URL's scheme (http or https) unless no_proxy names the URL's host. Throws std::invalid_argument for a
  // text that is not an absolute URL with a host.
  std::vector<GatewayEntry> EntriesFor(std::string_view url) const;

  // Whether no_proxy names the host: "*" names every host; "example.com" and ".example.com" name the domain
  // and its subdomains; an address names itself; an address with /bits names a network. Case does not count.
  bool IsBypassed(std::string_view host) const;

  // Host and port of a gateway value, or none (see the class comment).
  static std::optional<GatewayEntry> ParseGatewayValue(std::string_view value, int32_t kind);

  const std::vector<std::string>& Problems() const { return problems_; }
  const std::optional<std::string>& ScriptUrl() const { return scriptUrl_; }

 private:
  std::optional<GatewayEntry> http_;
  std::optional<GatewayEntry> https_;
  std::vector<std::string> noProxy_;
  std::optional<std::string> scriptUrl_;
  std::vector<std::string> problems_;
};

}  // namespace tarvex::platform
