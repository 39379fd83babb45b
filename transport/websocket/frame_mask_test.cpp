#include "transport/websocket/frame_mask.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace tarvex::transport {
namespace {

// Byte-by-byte reference of RFC 6455 section 5.3.
std::vector<uint8_t> Reference(std::vector<uint8_t> bytes, const std::array<uint8_t, 4>& mask,
                               int32_t phase) {
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= mask[(i + phase) % 4];
  return bytes;
}

TEST(FrameMaskTest, MatchesTheByteWiseDefinitionForEveryLengthAndPhase) {
  const std::array<uint8_t, 4> mask{0x37, 0xFA, 0x21, 0x3D};
  for (std::size_t length : {0, 1, 3, 7, 8, 9, 63, 64, 65, 127, 200, 1000}) {
    for (int32_t phase = 0; phase < 4; ++phase) {
      // Every start within a 32-byte block: the word-wise path must not rely on alignment, and the bytes
      // before the first aligned block shift the mask for the rest.
      for (std::size_t offset : {0, 1, 5, 8, 17, 31, 32}) {
        std::vector<uint8_t> data(length);
        for (std::size_t i = 0; i < length; ++i) data[i] = static_cast<uint8_t>(i * 13 + 1);
        std::vector<uint8_t> expected = Reference(data, mask, phase);
        alignas(32) std::array<uint8_t, 1100> shifted{};
        std::copy(data.begin(), data.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset));
        int32_t next = FrameMask::Apply(std::span<uint8_t>(shifted.data() + offset, length), mask, phase);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), shifted.begin() + static_cast<std::ptrdiff_t>(offset)))
            << length << " " << phase << " " << offset;
        EXPECT_EQ(next, static_cast<int32_t>((phase + length) % 4));
      }
    }
  }
}

TEST(FrameMaskTest, CopyMasksIntoAnotherBufferAndLeavesTheSourceAlone) {
  const std::array<uint8_t, 4> mask{1, 2, 4, 8};
  std::vector<uint8_t> source(77);
  for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i);
  const std::vector<uint8_t> original = source;
  std::vector<uint8_t> target(77);
  EXPECT_EQ(FrameMask::Copy(source, target.data(), mask, 3), (3 + 77) % 4);
  EXPECT_EQ(source, original);
  EXPECT_EQ(target, Reference(original, mask, 3));
}

TEST(FrameMaskTest, CopyMayMoveBytesTowardsTheFrontOfTheSameBuffer) {
  // The frame reader takes headers out of a buffer in place: payload moves forward by a header's length
  // (2 to 14 bytes), overlapping its source, across every block size of the word-wise path.
  const std::array<uint8_t, 4> mask{0x37, 0xFA, 0x21, 0x3D};
  for (std::size_t gap : {1, 2, 4, 6, 10, 14, 31, 33}) {
    for (std::size_t length : {1, 7, 8, 31, 32, 33, 100, 1000}) {
      std::vector<uint8_t> buffer(gap + length);
      for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
      const std::vector<uint8_t> payload(buffer.begin() + static_cast<std::ptrdiff_t>(gap), buffer.end());
      FrameMask::Copy(std::span<const uint8_t>(buffer.data() + gap, length), buffer.data(), mask, 1);
      const std::vector<uint8_t> expected = Reference(payload, mask, 1);
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), buffer.begin())) << gap << " " << length;
    }
  }
}

TEST(FrameMaskTest, RfcExampleMaskedHello) {
  // RFC 6455 section 5.7: "Hello" masked with 37 fa 21 3d.
  std::vector<uint8_t> data{'H', 'e', 'l', 'l', 'o'};
  FrameMask::Apply(data, {0x37, 0xFA, 0x21, 0x3D}, 0);
  EXPECT_EQ(data, (std::vector<uint8_t>{0x7F, 0x9F, 0x4D, 0x51, 0x58}));
}

}  // namespace
}  // namespace tarvex::transport
