// Feeds arbitrary stored identity texts to the GUID reader: a text is read or refused with
// std::invalid_argument, and a GUID read back reads the same from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "foundation/config/guid.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::foundation::Guid;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const Guid guid = Guid::Parse(text);
    if (Guid::Parse(guid.ToString()) != guid || guid.ToString().size() != 36) std::abort();
  } catch (const std::invalid_argument&) {
  }
  return 0;
}
