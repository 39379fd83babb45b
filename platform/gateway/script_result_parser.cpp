#include "platform/gateway/script_result_parser.h"

#include "foundation/common/ascii_case.h"
#include "foundation/common/text_trim.h"
#include "platform/gateway/gateway_settings.h"

namespace tarvex::platform {
namespace {

using foundation::EqualsIgnoringAsciiCase;
using foundation::TrimText;

}  // namespace

std::vector<GatewayEntry> ScriptResultParser::Parse(std::string_view result, std::string_view urlScheme) {
  const int32_t kind = urlScheme == "https" ? gateway_kind::kHttps : gateway_kind::kHttp;
  std::vector<GatewayEntry> entries;
  bool direct = false;
  while (!result.empty()) {
    const size_t semicolon = result.find(';');
    const std::string_view directive = TrimText(result.substr(0, semicolon));
    result = semicolon == std::string_view::npos ? std::string_view() : result.substr(semicolon + 1);

    const size_t space = directive.find_first_of(" \t");
    if (space == std::string_view::npos) {
      if (EqualsIgnoringAsciiCase(directive, "DIRECT") && !direct) {
        direct = true;
        entries.push_back(GatewayEntry{gateway_kind::kDirect, "", 0, ""});
      }
      continue;  // else a keyword without an address
    }
    const std::string_view keyword = directive.substr(0, space);
    if (!EqualsIgnoringAsciiCase(keyword, "PROXY") && !EqualsIgnoringAsciiCase(keyword, "HTTP")) continue;
    const std::string_view address = TrimText(directive.substr(space + 1));
    // The address is host[:port] only: a scheme or a path would make it something else.
    if (address.find_first_of("/@ \t") != std::string_view::npos) continue;
    if (auto entry = GatewaySettings::ParseGatewayValue(address, kind)) entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tarvex::platform
