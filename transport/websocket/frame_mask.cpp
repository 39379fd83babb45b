#include "transport/websocket/frame_mask.h"

#include <cstring>

namespace tarvex::transport {

int32_t FrameMask::Apply(std::span<uint8_t> bytes, const std::array<uint8_t, 4>& mask, int32_t phase) {
  phase &= 3;
  uint8_t rotated[8];
  for (int i = 0; i < 8; ++i) rotated[i] = mask[(i + phase) & 3];
  uint64_t word;
  std::memcpy(&word, rotated, sizeof word);

  uint8_t* p = bytes.data();
  std::size_t n = bytes.size();
  // Eight words per round keep the loop simple enough for the compiler to vectorise.
  while (n >= 64) {
    uint64_t block[8];
    std::memcpy(block, p, 64);
    for (auto& b : block) b ^= word;
    std::memcpy(p, block, 64);
    p += 64;
    n -= 64;
  }
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v ^= word;
    std::memcpy(p, &v, 8);
    p += 8;
    n -= 8;
  }
  for (std::size_t i = 0; i < n; ++i) p[i] ^= rotated[i];
  return static_cast<int32_t>((static_cast<std::size_t>(phase) + bytes.size()) & 3);
}

}  // namespace tarvex::transport
