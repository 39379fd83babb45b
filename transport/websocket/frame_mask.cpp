#include "transport/websocket/frame_mask.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarvex::transport {
namespace {

// Masks n bytes with the word of eight mask bytes (phase already applied); n need not be a whole number of
// words. Built for AVX2 as well as the baseline; the loader picks the version the processor runs.
__attribute__((target_clones("avx2", "default"))) void MaskRun(const uint8_t* p, uint8_t* q, std::size_t n,
                                                                uint64_t word) {
  // 32 bytes at a time as a vector of four words; memcpy keeps unaligned access well-defined and lets `q` be
  // `p` itself, or lie before it. Four vectors a round: every load of a round comes before its stores, and
  // the independent loads keep the load ports busy (a third faster than one vector a round).
  typedef uint64_t Block __attribute__((vector_size(32)));
  // Byte by byte up to a 32-byte boundary of `q`: stores that straddle cache lines cost a third more.
  const std::size_t lead = std::min(n, (32 - (reinterpret_cast<std::uintptr_t>(q) & 31)) & 31);
  if (lead > 0) {
    uint8_t rotated[8];
    std::memcpy(rotated, &word, sizeof rotated);
    for (std::size_t i = 0; i < lead; ++i) q[i] = p[i] ^ rotated[i & 7];
    p += lead;
    q += lead;
    n -= lead;
    // The byte now at `p` takes the word's byte `lead`.
    uint8_t next[8];
    for (std::size_t i = 0; i < 8; ++i) next[i] = rotated[(i + lead) & 7];
    std::memcpy(&word, next, sizeof word);
  }
  const Block key = {word, word, word, word};
  while (n >= 128) {
    Block b0;
    Block b1;
    Block b2;
    Block b3;
    std::memcpy(&b0, p, sizeof b0);
    std::memcpy(&b1, p + 32, sizeof b1);
    std::memcpy(&b2, p + 64, sizeof b2);
    std::memcpy(&b3, p + 96, sizeof b3);
    b0 ^= key;
    b1 ^= key;
    b2 ^= key;
    b3 ^= key;
    std::memcpy(q, &b0, sizeof b0);
    std::memcpy(q + 32, &b1, sizeof b1);
    std::memcpy(q + 64, &b2, sizeof b2);
    std::memcpy(q + 96, &b3, sizeof b3);
    p += 128;
    q += 128;
    n -= 128;
  }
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
