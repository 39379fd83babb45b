// Parses arbitrary text as the stored record of the broadcasting process. A record that parsed names a
// positive pid and writes back to the very text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "host/core/broadcast_process_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tarvex::host::BroadcastProcessRecord;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto record = BroadcastProcessRecord::Parse(text);
  if (!record) return 0;
  if (record->Pid <= 0) std::abort();
  const auto again = BroadcastProcessRecord::Parse(record->ToText());
  if (!again || !(*again == *record)) std::abort();
  return 0;
}
