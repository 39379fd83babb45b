// Feeds arbitrary configuration-script answers to the answer parser: every entry it gives must be a usable
// HTTP gateway, or the one entry for a connection without a gateway.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gateway/script_result_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvex::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const char* scheme : {"http", "https"}) {
    int directs = 0;
    for (const GatewayEntry& entry : ScriptResultParser::Parse(text, scheme)) {
      if (entry.kind == gateway_kind::kDirect) {
        if (!entry.host.empty() || entry.port != 0 || ++directs > 1) std::abort();
        continue;
      }
      if (entry.host.empty() || entry.port < 1 || entry.port > 65535) std::abort();
      if (entry.kind != gateway_kind::kHttp && entry.kind != gateway_kind::kHttps) std::abort();
      if (entry.host.find_first_of(" \t\r\n;/@") != std::string::npos) std::abort();
    }
  }
  return 0;
}
