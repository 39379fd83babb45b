#include "transport/websocket/frame_mask.h"

#include <cstring>

namespace tarvex::transport {
namespace {

// Masks n bytes with the word of eight mask bytes (phase already applied); n need not be a whole number of
// words. Built for AVX2 as well as the baseline; the loader picks the version the processor runs.
__attribute__((target_clones("avx2", "default"))) void MaskRun(const uint8_t* p, uint8_t* q, std::size_t n,
                                                                uint64_t word) {
  // 32 bytes a round as a vector of four words; memcpy keeps unaligned access well-defined and lets `q` be
  // `p` itself.
  typedef uint64_t Block __attribute__((vector_size(32)));
  const Block key = {word, word, word, word};
  while (n >= 32) {
    Block block;
    std::memcpy(&block, p, sizeof block);
    block ^= key;
    std::memcpy(q, &block, sizeof block);
    p += 32;
    q += 32;
    n -= 32;
  }
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    v ^= word;
    std::memcpy(q, &v, 8);
    p += 8;
    q += 8;
    n -= 8;
  }
  uint8_t rotated[8];
  std::memcpy(rotated, &word, sizeof rotated);
  for (std::size_t i = 0; i < n; ++i) q[i] = p[i] ^ rotated[i];
}

}  // namespace

int32_t FrameMask::Apply(std::span<uint8_t> bytes, const std::array<uint8_t, 4>& mask, int32_t phase) {
  return Copy(bytes, bytes.data(), mask, phase);
}

int32_t FrameMask::Copy(std::span<const uint8_t> from, uint8_t* to, const std::array<uint8_t, 4>& mask,
                        int32_t phase) {
  phase &= 3;
  uint8_t rotated[8];
  for (int i = 0; i < 8; ++i) rotated[i] = mask[(i + phase) & 3];
  uint64_t word;
  std::memcpy(&word, rotated, sizeof word);
  MaskRun(from.data(), to, from.size(), word);
  return static_cast<int32_t>((static_cast<std::size_t>(phase) + from.size()) & 3);
}

}  // namespace tarvex::transport
