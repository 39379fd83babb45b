/*
 * Sizes and writes the descriptor payload. Both methods make the same BlocksPresent test, so the
 * length announced in the header and the bytes that follow agree.
 */
#include "host/recordstream/descriptor_record.h"

namespace tarvex::host {

int64_t DescriptorRecord::PayloadLength() const {
  if (BlocksPresent != 1) return kFixedLength;
  // The 8 covers the two 32-bit block lengths; blocks of 6 and 5 bytes give 36 + 8 + 11 = 55.
  return kFixedLength + 8 + static_cast<int64_t>(ParameterSetA.size() + ParameterSetB.size());
}

void DescriptorRecord::WritePayload(RecordWriter& writer) const {
  writer.WriteU32(Word1);
  writer.WriteU16(Half1);
  writer.WriteU16(Half2);
  writer.WriteU32(Word2);
  writer.WriteU32(Word3);
  writer.WriteU32(Width);
  writer.WriteU32(Height);
  writer.WriteU32(Orientation);
  writer.WriteU32(FrameRate);
  writer.WriteU32(BlocksPresent);
  if (BlocksPresent != 1) return;
  // Both lengths go out before either block, the order in which ReadDescriptor takes them.
  writer.WriteU32(static_cast<uint32_t>(ParameterSetA.size()));
  writer.WriteU32(static_cast<uint32_t>(ParameterSetB.size()));
  writer.WriteBytes(ParameterSetA);
  writer.WriteBytes(ParameterSetB);
}

}  // namespace tarvex::host
