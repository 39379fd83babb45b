// Feeds arbitrary bundle files to the bundle reader: any text gives a dictionary (empty when it is not a
// JSON object) and lookups on it never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/bundle/bundle_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::platform::BundleInfo;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const BundleInfo info = BundleInfo::Parse(text);
  for (const char* key : {"Version", "Settings", "", "\xff"}) {
    const auto value = info.ObjectForKey(key);
    if (value && info.Empty()) std::abort();
  }
  return 0;
}
