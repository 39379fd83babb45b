// Feeds arbitrary header lines of a script download to the status-line reader: a reason phrase stays
// within its cap and never carries the line end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gateway/http_status_line.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::platform::HttpStatusLine;
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto reason = HttpStatusLine::ReasonPhrase(line);
  if (reason) {
    if (line.substr(0, 5) != "HTTP/" || reason->size() > HttpStatusLine::kMaxReasonBytes) std::abort();
    if (!reason->empty() && (reason->back() == '\r' || reason->back() == '\n')) std::abort();
  }
  return 0;
}
