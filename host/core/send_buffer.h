#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/common/byte_stream.h"

namespace tarvex::host {

// The send side of one viewer session: the data stream that the last stream set-up pointed it at, the one
// buffer every record is serialised into (it grows to the largest record and never shrinks, so a steady
// stream of frames allocates nothing per frame), and the tag of the last tagged record. Used by the command
// worker alone.
struct SendBuffer {
  static constexpr size_t kInitialCapacity = 65536;

  SendBuffer() { Buffer.reserve(kInitialCapacity); }

  std::shared_ptr<foundation::ByteStream> Stream;
  std::vector<uint8_t> Buffer;
  int32_t Tag = 0;
};

}  // namespace tarvex::host
