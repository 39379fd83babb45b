// Feeds arbitrary os-release text to the facts parser: keys are plain names, and the numeric release of
// any value holds digits and dots only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/facts/system_facts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::platform::SystemFacts;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const auto& [key, value] : SystemFacts::ParseOsRelease(text)) {
    if (key.empty() || key.find_first_of("=\n") != std::string_view::npos) std::abort();
    if (value.find('\n') != std::string_view::npos) std::abort();
  }
  for (const char c : SystemFacts::NumericRelease(text)) {
    if (!(c == '.' || (c >= '0' && c <= '9'))) std::abort();
  }
  return 0;
}
