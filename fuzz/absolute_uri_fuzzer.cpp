// Feeds arbitrary text to the URI parser: it must either refuse it or give parts that rebuild to a text that
// parses to the same parts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "foundation/common/absolute_uri.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::foundation::AbsoluteUri;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto uri = AbsoluteUri::TryParse(text);
  if (!uri) return 0;
  const auto again = AbsoluteUri::TryParse(uri->ToString());
  if (!again || !again->SameResource(*uri) || again->ToString() != uri->ToString()) std::abort();
  return 0;
}
