/*
 * Encodes and decodes one length-prefixed block with four integers and a zero-terminated text. The
 * public constructors that take a text enforce the 16-bit size limit, so Write can narrow the
 * length without loss. ReadFrom checks the available bytes before each group of reads and reports
 * bad input with one result code.
 */
#include "netclient/wire/channel_block.h"

#include <stdexcept>

#include "foundation/common/shared_text_encoding.h"
#include "netclient/errors/result_code_exception.h"

namespace tarvex::netclient {
namespace {
constexpr int32_t kMalformed = static_cast<int32_t>(0xC004C01A);
}

ChannelBlock::ChannelBlock(int32_t value1, std::string text, int32_t value2)
    : ChannelBlock(value1, value2, 0x8000, 0, std::move(text)) {}

ChannelBlock::ChannelBlock(int32_t value1, int32_t value2, int32_t value3, int32_t value4, std::string text)
    : text_(std::move(text)), value1_(value1), value2_(value2), value3_(value3), value4_(value4) {
  // The length field has 16 bits, which leaves at most 65535 - 20 - 1 = 65514 encoded text bytes.
  // The limit counts encoded bytes, not characters.
  if (EncodedLength() > 0xFFFF) throw std::invalid_argument("A channel block's text is too long.");
}

int32_t ChannelBlock::EncodedLength() const {
  return kHeaderLength + static_cast<int32_t>(foundation::SharedTextEncoding::Encode(text_).size()) + 1;
}

ChannelBlock ChannelBlock::ReadFrom(LittleEndianReader& reader) {
  if (reader.Remaining() < 2 || reader.ReadUInt16() != kMarker) throw ResultCodeException(kMalformed);
  // The marker's 2 bytes are already consumed, so 18 header bytes must remain.
  if (reader.Remaining() < kHeaderLength - 2) throw ResultCodeException(kMalformed);
  const int32_t length = reader.ReadUInt16();
  const int32_t value1 = reader.ReadInt32();
  const int32_t value2 = reader.ReadInt32();
  const int32_t value3 = reader.ReadInt32();
  const int32_t value4 = reader.ReadInt32();
  // The lower bound leaves at least the terminator, so text.back() below is valid. With length 24
  // the text area is 4 bytes: three of text and the zero.
  if (length < kHeaderLength + 1 || static_cast<size_t>(length - kHeaderLength) > reader.Remaining()) {
    throw ResultCodeException(kMalformed);
  }
  const auto text = reader.ReadBytes(static_cast<size_t>(length - kHeaderLength));
  if (text.back() != 0) throw ResultCodeException(kMalformed);
  ChannelBlock block;
  block.text_ = foundation::SharedTextEncoding::DecodeUntilZero(text);
  block.value1_ = value1;
  block.value2_ = value2;
  block.value3_ = value3;
  block.value4_ = value4;
  return block;
}

void ChannelBlock::Write(LittleEndianWriter& writer) const {
  const auto text = foundation::SharedTextEncoding::Encode(text_);
  writer.WriteUInt16(kMarker);
  // Must equal EncodedLength(), which ChannelMsg101 writes separately in front of the block.
  writer.WriteUInt16(static_cast<uint16_t>(kHeaderLength + text.size() + 1));
  writer.WriteInt32(value1_);
  writer.WriteInt32(value2_);
  writer.WriteInt32(value3_);
  writer.WriteInt32(value4_);
  writer.WriteBytes(text);
  writer.WriteBytes(std::vector<uint8_t>{0});
}

}  // namespace tarvex::netclient
