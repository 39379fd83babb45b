/*
 * Turns gateway settings text into checked entries and answers which of them apply to a URL.
 * FromEnvironment only collects the variables; FromValues does the parsing, so it can be used
 * without touching the environment. Unusable values become problem messages instead of exceptions,
 * and the remaining settings still take effect. EntriesFor then picks by scheme and asks
 * IsBypassed, which relies on the no_proxy entries having been lowercased and stripped of brackets
 * while parsing.
 */
#include "platform/gateway/gateway_settings.h"

#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "foundation/common/ascii_case.h"
#include "foundation/common/text_trim.h"
#include "foundation/common/absolute_uri.h"

namespace tarvex::platform {
namespace {

using foundation::AsciiLowerText;
using foundation::TrimText;

// A lower-case variable that is set but empty still wins, so it can switch off the upper-case one.
// A null `upper` means that there is no second name to try.
std::optional<std::string> Variable(const char* lower, const char* upper) {
  if (const char* value = std::getenv(lower)) return std::string(value);
  if (upper) {
    if (const char* value = std::getenv(upper)) return std::string(value);
  }
  return std::nullopt;
}

// Parses an address (IPv4 or IPv6 text) into 16 bytes, IPv4 mapped into the IPv6 space.
bool ParseAddress(const std::string& text, unsigned char (&bytes)[16], bool& isV4) {
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(bytes, 0, 16);
    bytes[10] = bytes[11] = 0xFF;
    std::memcpy(bytes + 12, &v4, 4);
    isV4 = true;
    return true;
  }
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(bytes, &v6, 16);
    isV4 = false;
    return true;
  }
  return false;
}

bool MatchesNetwork(const std::string& host, const std::string& entry) {
  const size_t slash = entry.find('/');
  const std::string network = entry.substr(0, slash);
  unsigned char hostBytes[16];
  unsigned char netBytes[16];
  bool hostV4 = false;
  bool netV4 = false;
  // A host that is a name and not an address ends here with false, and the caller goes on to its
  // domain rules.
  if (!ParseAddress(host, hostBytes, hostV4) || !ParseAddress(network, netBytes, netV4)) return false;
  // Without a slash all bits count, so the entry names a single address.
  int bits = netV4 ? 32 : 128;
  if (slash != std::string::npos) {
    const std::string bitsText = entry.substr(slash + 1);
    if (bitsText.empty() || bitsText.size() > 3 ||
        bitsText.find_first_not_of("0123456789") != std::string::npos) {
      return false;
    }
    bits = std::atoi(bitsText.c_str());
    if (bits > (netV4 ? 32 : 128)) return false;
  }
  if (netV4) bits += 96;
  for (int i = 0; i < bits; ++i) {
    // Bits are counted from the highest of each byte: bit 100 is in byte 12 under mask 0x08.
    const int mask = 0x80 >> (i % 8);
    if ((hostBytes[i / 8] & mask) != (netBytes[i / 8] & mask)) return false;
  }
  return true;
}

}  // namespace

GatewaySettings GatewaySettings::FromEnvironment() {
  return FromValues(Variable("http_proxy", nullptr), Variable("https_proxy", "HTTPS_PROXY"),
                    Variable("no_proxy", "NO_PROXY"), Variable(kScriptUrlVariable, "TARVEX_PROXY_PAC_URL"));
}

GatewaySettings GatewaySettings::FromValues(std::optional<std::string> httpProxy,
                                            std::optional<std::string> httpsProxy,
                                            std::optional<std::string> noProxy,
                                            std::optional<std::string> scriptUrl) {
  GatewaySettings settings;
  const auto take = [&settings](const std::optional<std::string>& value, int32_t kind, const char* name,
                                std::optional<GatewayEntry>& slot) {
    // Unset and blank values mean no gateway and are not reported; only text that fails to parse
    // is a problem.
    if (!value || TrimText(*value).empty()) return;
    slot = ParseGatewayValue(*value, kind);
    // The value may hold a password, so the problem names the variable only.
    if (!slot) settings.problems_.push_back(std::string("unusable gateway in ") + name);
  };
  take(httpProxy, gateway_kind::kHttp, "http_proxy", settings.http_);
  take(httpsProxy, gateway_kind::kHttps, "https_proxy", settings.https_);
  if (noProxy) {
    std::string_view rest = *noProxy;
    while (!rest.empty()) {
      // Commas and blanks both separate, so "a, b" yields an empty piece between the two, which is
      // dropped below.
      const size_t comma = rest.find_first_of(", ");
      std::string entry = AsciiLowerText(TrimText(rest.substr(0, comma)));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      // "[::1]" is stored as "::1", the form that inet_pton can read.
      if (entry.size() >= 2 && entry.front() == '[' && entry.back() == ']')
        entry = entry.substr(1, entry.size() - 2);
      if (!entry.empty()) settings.noProxy_.push_back(std::move(entry));
    }
  }
  if (scriptUrl && !TrimText(*scriptUrl).empty()) {
    const std::string url(TrimText(*scriptUrl));
    const auto parsed = foundation::AbsoluteUri::TryParse(url);
    if (parsed && (parsed->Scheme() == "http" || parsed->Scheme() == "https")) {
      settings.scriptUrl_ = url;
    } else {
      settings.problems_.push_back(std::string("unusable configuration script URL in ") + kScriptUrlVariable);
    }
  }
  return settings;
}

std::optional<GatewayEntry> GatewaySettings::ParseGatewayValue(std::string_view value, int32_t kind) {
  value = TrimText(value);
  if (const size_t scheme = value.find("://"); scheme != std::string_view::npos) {
    if (AsciiLowerText(value.substr(0, scheme)) != "http") return std::nullopt;
    value.remove_prefix(scheme + 3);
  }
  // The path goes first, so an '@' in it cannot be taken for the end of the credentials. The last
  // '@' then counts, so "u:p@ss@gw:8080" leaves "gw:8080".
  value = value.substr(0, value.find_first_of("/?#"));
  if (const size_t at = value.rfind('@'); at != std::string_view::npos) value.remove_prefix(at + 1);

  std::string_view host = value;
  std::string_view portText;
  // An IPv6 address has colons of its own, so the port is looked for only after the bracket:
  // "[::1]:3128" gives "[::1]" and "3128".
  if (!value.empty() && value.front() == '[') {
    const size_t close = value.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = value.substr(0, close + 1);
    const std::string_view after = value.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      portText = after.substr(1);
    }
  } else if (const size_t colon = value.rfind(':'); colon != std::string_view::npos) {
    host = value.substr(0, colon);
    portText = value.substr(colon + 1);
  }
  if (host.empty() || host.size() > 255 || host == "[]") return std::nullopt;
  // Blanks and control characters are refused, and so is a colon outside brackets: "fe80::1" was
  // split at its last colon into "fe80:" and "1" and fails here.
  for (const char c : host) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || (c == ':' && host.front() != '['))
      return std::nullopt;
  }
  int32_t port = 80;
  if (!portText.empty()) {
    // Five digits at most keep atoi within range; 99999 passes this test and fails the next. An
    // empty port, as in "gw:", keeps 80.
    if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string_view::npos) {
      return std::nullopt;
    }
    port = std::atoi(std::string(portText).c_str());
    if (port < 1 || port > 65535) return std::nullopt;
  }
  GatewayEntry entry;
  entry.kind = kind;
  // Gateway clients take a bare address text; the brackets belong to URL notation only.
  entry.host = host.front() == '[' ? std::string(host.substr(1, host.size() - 2)) : std::string(host);
  entry.port = port;
  return entry;
}

bool GatewaySettings::IsBypassed(std::string_view hostText) const {
  const std::string host = AsciiLowerText(hostText);
  for (const std::string& entry : noProxy_) {
    if (entry == "*") return true;
    if (MatchesNetwork(host, entry)) return true;
    std::string_view domain = entry;
    // "*.corp.example" and ".corp.example" both reduce to "corp.example". An entry with nothing
    // left, such as ".", is skipped, as it names no domain.
    if (domain.substr(0, 2) == "*.") domain.remove_prefix(2);
    if (!domain.empty() && domain.front() == '.') domain.remove_prefix(1);
    if (domain.empty()) continue;
    if (host == domain) return true;
    // The character before the suffix must be a dot: "a.example.com" matches "example.com", while
    // "badexample.com" has a 'd' there and does not.
    if (host.size() > domain.size() &&
        host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
        host[host.size() - domain.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

std::vector<GatewayEntry> GatewaySettings::EntriesFor(std::string_view url) const {
  const auto uri = foundation::AbsoluteUri::TryParse(url);
  if (!uri || uri->Host().empty()) throw std::invalid_argument("not an absolute URL with a host");
  std::vector<GatewayEntry> entries;
  // The script entry is added before no_proxy is looked at, so it appears for bypassed hosts and
  // for schemes other than http and https as well.
  if (scriptUrl_) {
    GatewayEntry script;
    script.kind = gateway_kind::kConfigurationScript;
    script.scriptUrl = *scriptUrl_;
    entries.push_back(std::move(script));
  }
  // Points at the setting for the scheme and stays null for others, such as ftp. The test below
  // therefore checks the pointer first and then whether that gateway is set; an empty result means
  // that no gateway applies.
  const std::optional<GatewayEntry>* direct = nullptr;
  if (uri->Scheme() == "http") direct = &http_;
  if (uri->Scheme() == "https") direct = &https_;
  if (direct && *direct && !IsBypassed(uri->HostName())) entries.push_back(**direct);
  return entries;
}

}  // namespace tarvex::platform
