#pragma once

#include <cstdint>
#include <vector>

#include "host/recordstream/stream_record.h"

namespace tarvex::host {

// Type 2: the geometry of a video stream and its two H.264 parameter sets (SPS, then PPS, each with its
// 4-byte start code). The blocks travel only when BlocksPresent is 1; an empty block travels as length 0.
// The fields have no invariants between them, so they are plain members.
class DescriptorRecord final : public StreamRecord {
 public:
  DescriptorRecord() : StreamRecord(StreamRecordType::kDescriptorRecord) {}
  DescriptorRecord(uint32_t word1, uint16_t half1, uint16_t half2, uint32_t word2, uint32_t word3,
                   uint32_t width, uint32_t height, uint32_t orientation, uint32_t frameRate,
                   uint32_t blocksPresent, std::vector<uint8_t> parameterSetA, std::vector<uint8_t> parameterSetB)
      : StreamRecord(StreamRecordType::kDescriptorRecord),
        Word1(word1), Half1(half1), Half2(half2), Word2(word2), Word3(word3), Width(width), Height(height),
        Orientation(orientation), FrameRate(frameRate), BlocksPresent(blocksPresent),
        ParameterSetA(std::move(parameterSetA)), ParameterSetB(std::move(parameterSetB)) {}

  uint32_t Word1 = 0;
  uint16_t Half1 = 0;
  uint16_t Half2 = 0;
  uint32_t Word2 = 0;
  uint32_t Word3 = 0;
  uint32_t Width = 0;
  uint32_t Height = 0;
  uint32_t Orientation = 0;
  uint32_t FrameRate = 0;
  uint32_t BlocksPresent = 0;
  std::vector<uint8_t> ParameterSetA;
  std::vector<uint8_t> ParameterSetB;

  static constexpr int64_t kFixedLength = 36;

  int64_t PayloadLength() const override;
  void WritePayload(RecordWriter& writer) const override;
};

}  // namespace tarvex::host
