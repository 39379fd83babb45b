#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "netclient/wire/little_endian_reader.h"
#include "netclient/wire/little_endian_writer.h"

namespace tarvex::netclient {

// A descriptor the stream channel exchanges with its peer inside its messages. Binary form (little-endian):
//
//   offset  size    field
//   0       2       marker 0xF101
//   2       2       length L of the whole block, header included: 20 + the text's bytes + 1 (21 when empty)
//   4       4 x 4   Value1 .. Value4 (int32)
//   20      L - 20  the text (UTF-8) and one zero byte
//
// Reading refuses (ResultCodeException 0xC004C01A) a wrong marker, a length below 21 or past the data, and
// a text area whose last byte is not the terminator.
class ChannelBlock {
 public:
  static constexpr uint16_t kMarker = 0xF101;
  static constexpr int32_t kHeaderLength = 20;

  ChannelBlock() = default;
  // Value3 is 0x8000 and Value4 0.
  ChannelBlock(int32_t value1, std::string text, int32_t value2);
  // All four values, as a peer may send them.
  ChannelBlock(int32_t value1, int32_t value2, int32_t value3, int32_t value4, std::string text);

  static ChannelBlock ReadFrom(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
  int32_t EncodedLength() const;

  const std::string& Text() const { return text_; }
  int32_t Value1() const { return value1_; }
  int32_t Value2() const { return value2_; }
  int32_t Value3() const { return value3_; }
  int32_t Value4() const { return value4_; }
  friend bool operator==(const ChannelBlock&, const ChannelBlock&) = default;

 private:
  std::string text_;
  int32_t value1_ = 0;
  int32_t value2_ = 0;
  int32_t value3_ = 0;
  int32_t value4_ = 0;
};

}  // namespace tarvex::netclient
