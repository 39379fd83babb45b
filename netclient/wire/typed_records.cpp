/*
 * Builds and loads the typed records, each over the byte layout held by its WireRecord base. A
 * constructor reserves the full layout, writes the header and stores its fields at fixed offsets
 * from 4 on, while FromBytes starts from a record of its own type and loads the received bytes
 * into it. The accessors in the header read at the same offsets, so a constructor and its
 * accessors must change together.
 */
#include "netclient/wire/typed_records.h"

#include <algorithm>

#include "netclient/wire/wire_codec.h"

namespace tarvex::netclient {

MsgRecord MsgRecord::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(MsgRecord(), bytes);
}

MsgValue16Record::MsgValue16Record(uint8_t type, uint8_t subtype, uint16_t value) : WireRecord(kFullSize) {
  SetTypedHeader(type, subtype);
  SetU16(4, value);
}

MsgValue16Record MsgValue16Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(MsgValue16Record(), bytes);
}

Msg03Record::Msg03Record(uint8_t subtype, uint16_t a, int32_t b) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU16(4, a);
  // The cast keeps the bit pattern and B() casts back, so -1 travels as FF FF FF FF and is read as
  // -1.
  SetU32(6, static_cast<uint32_t>(b));
}

Msg03Record Msg03Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg03Record(), bytes);
}

Msg40Record::Msg40Record(uint8_t subtype, uint32_t value32, uint16_t value16, std::string_view text)
    : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU32(4, value32);
  SetU16(8, value16);
  // The length byte of 8 + used counts what follows it: type and subtype (2), the u32 (4), the u16
  // (2), then the used text bytes.
  SetTextField(10, kTextCapacity, text);
}

Msg40Record Msg40Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg40Record(), bytes);
}

Msg42ShortRecord::Msg42ShortRecord(uint8_t subtype, uint32_t value) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU32(4, value);
}

Msg42ShortRecord Msg42ShortRecord::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg42ShortRecord(), bytes);
}

// Shares type 0x42 with the short form, so only the length tells them apart: 10 here, 6 there. A
// second value of 0 still takes its four bytes.
Msg42Record::Msg42Record(uint8_t subtype, uint32_t first, uint32_t second) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU32(4, first);
  SetU32(8, second);
}

Msg42Record Msg42Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg42Record(), bytes);
}

Msg80Record::Msg80Record(uint8_t subtype, uint32_t a, uint32_t b, uint32_t c) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  // This u16 puts the three values at 6, 10 and 14, not on multiples of four.
  SetU16(4, 1);
  SetU32(6, a);
  SetU32(10, b);
  SetU32(14, c);
}

Msg80Record Msg80Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg80Record(), bytes);
}

Msg81Record::Msg81Record(uint8_t subtype, std::span<const uint8_t> payload) : WireRecord(kFullSize) {
  // CopyBytes throws on a payload over 240 bytes and otherwise returns a field of exactly 240,
  // zero-padded, which fits the copy below.
  const auto field = WireCodec::CopyBytes(static_cast<int32_t>(kPayloadCapacity), payload);
  SetTypedHeader(kType, subtype);
  std::copy(field.begin(), field.end(), MutableField(4, kPayloadCapacity).begin());
  // Cuts the unused tail off the record: a payload of 3 bytes gives a length byte of 5.
  CutLength(kPayloadCapacity, payload.size());
}

Msg81Record Msg81Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg81Record(), bytes);
}

std::span<const uint8_t> Msg81Record::Payload() const {
  // A length byte below 2 counts as no payload; a plain subtraction would wrap to a huge size.
  const size_t announced = LengthByte() >= 2 ? size_t{LengthByte()} - 2 : 0;
  const size_t received = std::min(ReceivedSize(), kFullSize);
  const size_t available = received > 4 ? received - 4 : 0;
  // The smallest limit wins: with a length byte of 12 but only 9 bytes received, announced is 10,
  // available is 5, and 5 bytes are returned.
  return Field(4, std::min({announced, available, kPayloadCapacity}));
}

Msg84Record::Msg84Record(uint8_t subtype, bool flag) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU8(4, flag ? 1 : 0);
}

Msg84Record Msg84Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg84Record(), bytes);
}

Msg87Record::Msg87Record(bool flagA, bool flagB, const std::array<uint32_t, 6>& values)
    : WireRecord(kFullSize) {
  SetTypedHeader(kType, 0x01);
  SetU32(4, flagA ? 1 : 0);
  SetU32(8, flagB ? 1 : 0);
  // The last value, i = 5, starts at 32 and ends with byte 35, which fills the 36-byte layout
  // exactly.
  for (size_t i = 0; i < values.size(); ++i) SetU32(12 + 4 * i, values[i]);
}

Msg87Record Msg87Record::FromBytes(std::span<const uint8_t> bytes) {
  // Starts from a record built by the public constructor, with header and zero values set, and not
  // through LoadInto as the other types do.
  Msg87Record record(false, false, {});
  record.Load(bytes);
  return record;
}

Msg88Record::Msg88Record(uint8_t subtype, bool flag, const std::array<uint32_t, 6>& values)
    : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU32(4, flag ? 1 : 0);
  // With a single flag the values start at 8, four bytes earlier than in Msg87Record; the last one
  // starts at 28.
  for (size_t i = 0; i < values.size(); ++i) SetU32(8 + 4 * i, values[i]);
}

Msg88Record Msg88Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg88Record(), bytes);
}

Msg89Record::Msg89Record(uint8_t subtype, std::span<const uint8_t> payload) : WireRecord(kFullSize) {
  const auto field = WireCodec::CopyBytes(static_cast<int32_t>(kPayloadCapacity), payload);
  SetTypedHeader(kType, subtype);
  // Unlike Msg81Record there is no CutLength here: the record keeps its full size, so the
  // payload's own length is not sent and Area() returns the padding too.
  std::copy(field.begin(), field.end(), MutableField(4, kPayloadCapacity).begin());
}

Msg89Record Msg89Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg89Record(), bytes);
}

Msg8ARecord::Msg8ARecord(uint8_t subtype, uint32_t a, uint32_t b, uint32_t c) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU32(4, a);
  SetU32(8, b);
  SetU32(12, c);
}

Msg8ARecord Msg8ARecord::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Msg8ARecord(), bytes);
}

MsgA0Record::MsgA0Record(uint8_t subtype, uint64_t value) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetU64(4, value);
}

MsgA0Record MsgA0Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(MsgA0Record(), bytes);
}

MsgA1Record::MsgA1Record(uint8_t subtype, const Guid& id) : WireRecord(kFullSize) {
  SetTypedHeader(kType, subtype);
  SetGuid(4, id);
}

MsgA1Record MsgA1Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(MsgA1Record(), bytes);
}

}  // namespace tarvex::netclient
