// Start links from outside: the link's query and its inline value. A parsed link names at least one value,
// a decoded value is never longer than the cap, and the query reader never reads past its input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/ui/start_link.h"
#include "platform/urlsession/url_session_error.h"
#include "platform/urlsession/url_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::app::StartLink;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const auto link = StartLink::Parse(text);
    if (link.Reference.empty() && link.Inline.empty()) std::abort();
    if (!link.Inline.empty()) {
      try {
        const auto decoded = StartLink::DecodeInline(link.Inline);
        if (decoded.size() > StartLink::kMaxTextBytes) std::abort();
      } catch (const std::invalid_argument&) {
      }
    }
    (void)StartLink::HostOf(link.Reference);
  } catch (const std::invalid_argument&) {
  }
  // The input as a bare query and as an inline value.
  try {
    const auto value = tarvex::platform::UrlText::QueryValue(text, StartLink::kInlineName);
    if (value && value->size() > text.size()) std::abort();
  } catch (const tarvex::platform::UrlSessionError&) {
  }
  try {
    (void)StartLink::DecodeInline(text);
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
