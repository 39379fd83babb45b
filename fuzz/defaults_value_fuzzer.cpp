// Feeds arbitrary rows (a kind byte, then the stored text) of the app-group store to its value reader, as
// another program could have written them: a row is read or refused with DefaultsShapeError, and a value
// read back is written to the same row again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/appgroup/defaults_value_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tarvex::platform;
  if (size == 0) return 0;
  const int kind = data[0] % 5;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  DefaultsValue value;
  try {
    value = DefaultsValueCodec::Decode(kind, text);
  } catch (const DefaultsShapeError&) {
    return 0;
  }
  int writtenKind = 0;
  const std::string written = DefaultsValueCodec::Encode(value, writtenKind);
  if (writtenKind != kind) std::abort();
  if (DefaultsValueCodec::Decode(writtenKind, written) != value) std::abort();
  return 0;
}
