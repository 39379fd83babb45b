#pragma once

#include <cstdint>
#include <vector>

namespace tarvex::messaging::little_endian {

// Appends little-endian values to a byte vector: the one writer of every layout of this folder.
inline void PutUInt16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void PutUInt32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void PutInt32(std::vector<uint8_t>& out, int32_t v) { PutUInt32(out, static_cast<uint32_t>(v)); }
inline void PutInt64(std::vector<uint8_t>& out, int64_t v) {
  PutUInt32(out, static_cast<uint32_t>(static_cast<uint64_t>(v)));
  PutUInt32(out, static_cast<uint32_t>(static_cast<uint64_t>(v) >> 32));
}

}  // namespace tarvex::messaging::little_endian
