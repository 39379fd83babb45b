// Feeds arbitrary gateway variables (http_proxy, https_proxy, no_proxy, the script URL, split at NUL bytes)
// and a URL to the gateway settings: every entry must be a usable gateway, and a bypass must hold whatever
// the case of the host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/ascii_case.h"
#include "platform/gateway/gateway_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvex::platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::optional<std::string>> parts;
  while (parts.size() < 5) {
    const size_t nul = text.find('\0');
    const std::string_view part = text.substr(0, nul);
    // An empty part stands for an unset variable.
    parts.push_back(part.empty() ? std::nullopt : std::optional<std::string>(part));
    if (nul == std::string_view::npos) break;
    text.remove_prefix(nul + 1);
  }
  parts.resize(5);
  const GatewaySettings settings = GatewaySettings::FromValues(parts[0], parts[1], parts[2], parts[3]);
  const std::string url = parts[4].value_or("http://example.com/");
  try {
    for (const GatewayEntry& entry : settings.EntriesFor(url)) {
      if (entry.port < 0 || entry.port > 65535) std::abort();
    }
  } catch (const std::invalid_argument&) {
    // Not an absolute URL with a host.
  }
  const std::string host = parts[4].value_or("Example.COM");
  if (settings.IsBypassed(host) != settings.IsBypassed(tarvex::foundation::AsciiLowerText(host))) std::abort();
  return 0;
}
