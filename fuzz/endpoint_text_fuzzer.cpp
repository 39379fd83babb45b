// Splits arbitrary endpoint texts: a host that is an address must be one by the literal tests, a name comes
// back whole, and the rest is always a tail of the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "netclient/common/endpoint_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::netclient::EndpointText;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::string_view separator : {":", "|", ""}) {
    bool notAddress = false;
    std::string rest;
    const std::string host = EndpointText::SplitHost(text, notAddress, rest, separator);
    if (!rest.empty() && (rest.size() > text.size() || text.substr(text.size() - rest.size()) != rest))
      std::abort();
    if (notAddress && !rest.empty()) std::abort();
    if (!notAddress && host.size() > 2 && host.front() == '[' && host.back() != ']') std::abort();
  }
  return 0;
}
