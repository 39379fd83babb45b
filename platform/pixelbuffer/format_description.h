#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::platform {

// Describes a compressed H.264 stream: its picture size and its parameter sets (SPS first, then PPS), each
// held as the bare NAL unit without start code or length prefix. Immutable once made; shared by the samples
// that use it.
class FormatDescription {
 public:
  FormatDescription(int32_t width, int32_t height, std::vector<std::vector<uint8_t>> parameterSets)
      : width_(width), height_(height), parameterSets_(std::move(parameterSets)) {}

  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }
  size_t ParameterSetCount() const { return parameterSets_.size(); }

  // kOk and the bytes of parameter set `index` in `out` (valid while the description lives), or kOutOfRange.
  int32_t GetH264ParameterSet(size_t index, std::span<const uint8_t>& out) const;

  // The length of the prefix before each NAL unit in the samples: 4 bytes, big-endian.
  static constexpr int32_t kNalUnitHeaderLength = 4;

 private:
  int32_t width_;
  int32_t height_;
  std::vector<std::vector<uint8_t>> parameterSets_;
};

}  // namespace tarvex::platform
