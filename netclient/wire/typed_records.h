#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// Typed records (lead 0xF9): [0] 0xF9, [1] length n, [2] type, [3] subtype, payload from [4]; n + 2 bytes on
// the wire. kFixedSize is the least a received record of the type must hold (the reader refuses shorter
// ones).

// A typed record of no fields of its own: (type) is [F9 02 type 00]; (type, subtype, full size) a header over
// a zero layout.
class MsgRecord : public WireRecord {
 public:
  static constexpr size_t kFixedSize = 4;
  explicit MsgRecord(uint8_t type) : MsgRecord(type, 0, 4) {}
  MsgRecord(uint8_t type, uint8_t subtype, size_t fullSize) : WireRecord(fullSize) {
    SetTypedHeader(type, subtype);
  }
  static MsgRecord FromBytes(std::span<const uint8_t> bytes);

 private:
  MsgRecord() : WireRecord(4) {}
};

// The 6-byte layout [4] u16 shared by types 0x01 and 0x04.
class MsgValue16Record : public WireRecord {
 public:
  static constexpr size_t kFullSize = 6;
  static constexpr size_t kFixedSize = 6;
  MsgValue16Record(uint8_t type, uint8_t subtype, uint16_t value);
  static MsgValue16Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t Value() const { return U16(4); }

 private:
  MsgValue16Record() : WireRecord(kFullSize) {}
};
class Msg01Record : public MsgValue16Record {
 public:
  Msg01Record(uint8_t subtype, uint16_t value) : MsgValue16Record(0x01, subtype, value) {}
};
class Msg04Record : public MsgValue16Record {
 public:
  Msg04Record(uint8_t subtype, uint16_t value) : MsgValue16Record(0x04, subtype, value) {}
};

// Types 0x02, 0x85 and 0x86: the bare 4-byte header.
class Msg02Record : public MsgRecord {
 public:
  explicit Msg02Record(uint8_t subtype) : MsgRecord(0x02, subtype, 4) {}
};
class Msg85Record : public MsgRecord {
 public:
  explicit Msg85Record(uint8_t subtype) : MsgRecord(0x85, subtype, 4) {}
};
class Msg86Record : public MsgRecord {
 public:
  explicit Msg86Record(uint8_t subtype) : MsgRecord(0x86, subtype, 4) {}
};

// 0x03, 10 bytes: [4] u16, [6] u32.
class Msg03Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x03;
  static constexpr size_t kFullSize = 10;
  static constexpr size_t kFixedSize = 10;
  Msg03Record(uint8_t subtype, uint16_t a, int32_t b);
  static Msg03Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t A() const { return U16(4); }
  int32_t B() const { return static_cast<int32_t>(U32(6)); }

 private:
  Msg03Record() : WireRecord(kFullSize) {}
};

// 0x40, 250 bytes: [4] u32, [8] u16, [10..249] text (capacity 240); length byte 8 + used.
class Msg40Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x40;
  static constexpr size_t kFullSize = 250;
  static constexpr size_t kFixedSize = 10;
  static constexpr size_t kTextCapacity = 240;
  Msg40Record(uint8_t subtype, uint32_t value32, uint16_t value16, std::string_view text);
  static Msg40Record FromBytes(std::span<const uint8_t> bytes);
  uint32_t Value32() const { return U32(4); }
  uint16_t Value16() const { return U16(8); }
  std::string Text() const { return TextField(10, kTextCapacity); }

 private:
  Msg40Record() : WireRecord(kFullSize) {}
};

// 0x42 short form, 8 bytes: [4] u32.
class Msg42ShortRecord : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x42;
  static constexpr size_t kFullSize = 8;
  static constexpr size_t kFixedSize = 8;
  Msg42ShortRecord(uint8_t subtype, uint32_t value);
  static Msg42ShortRecord FromBytes(std::span<const uint8_t> bytes);
  int32_t Value() const { return static_cast<int32_t>(U32(4)); }

 private:
  Msg42ShortRecord() : WireRecord(kFullSize) {}
};

// 0x42 long form, 12 bytes: [4] u32 first, [8] u32 second (0 when built with one value).
class Msg42Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x42;
  static constexpr size_t kFullSize = 12;
  static constexpr size_t kFixedSize = 12;
  Msg42Record(uint8_t subtype, uint32_t first, uint32_t second = 0);
  static Msg42Record FromBytes(std::span<const uint8_t> bytes);
  int32_t First() const { return static_cast<int32_t>(U32(4)); }
  int32_t Second() const { return static_cast<int32_t>(U32(8)); }

 private:
  Msg42Record() : WireRecord(kFullSize) {}
};

// 0x80, 18 bytes: [4] u16 (1 when built), [6], [10], [14] u32.
class Msg80Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x80;
  static constexpr size_t kFullSize = 18;
  static constexpr size_t kFixedSize = 18;
  Msg80Record(uint8_t subtype, uint32_t a, uint32_t b, uint32_t c);
  static Msg80Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t Value16() const { return U16(4); }
  int32_t A() const { return static_cast<int32_t>(U32(6)); }
  int32_t B() const { return static_cast<int32_t>(U32(10)); }
  int32_t C() const { return static_cast<int32_t>(U32(14)); }

 private:
  Msg80Record() : WireRecord(kFullSize) {}
};

// 0x81, up to 244 bytes: [4..] payload of at most 240 bytes; length byte 2 + payload length. A received one
// must carry at least one payload byte (the reader refuses an empty one).
class Msg81Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x81;
  static constexpr size_t kFullSize = 244;
  static constexpr size_t kFixedSize = 5;
  static constexpr size_t kPayloadCapacity = 240;
  // A payload over 240 bytes is refused (std::invalid_argument).
  Msg81Record(uint8_t subtype, std::span<const uint8_t> payload);
  static Msg81Record FromBytes(std::span<const uint8_t> bytes);
  // Length byte - 2 bytes, cut to the field and to the bytes received.
  std::span<const uint8_t> Payload() const;

 private:
  Msg81Record() : WireRecord(kFullSize) {}
};

// 0x84, 5 bytes: [4] flag byte (1 or 0).
class Msg84Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x84;
  static constexpr size_t kFullSize = 5;
  static constexpr size_t kFixedSize = 5;
  Msg84Record(uint8_t subtype, bool flag);
  static Msg84Record FromBytes(std::span<const uint8_t> bytes);
  bool Flag() const { return U8(4) != 0; }

 private:
  Msg84Record() : WireRecord(kFullSize) {}
};

// 0x87, 36 bytes, subtype 1: [4] u32 flag A, [8] u32 flag B, six u32 at 12 to 32.
class Msg87Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x87;
  static constexpr size_t kFullSize = 36;
  static constexpr size_t kFixedSize = 36;
  Msg87Record(bool flagA, bool flagB, const std::array<uint32_t, 6>& values);
  static Msg87Record FromBytes(std::span<const uint8_t> bytes);
  bool FlagA() const { return U32(4) != 0; }
  bool FlagB() const { return U32(8) != 0; }
  uint32_t RawFlagA() const { return U32(4); }
  uint32_t RawFlagB() const { return U32(8); }
  uint32_t Value(size_t index) const { return U32(12 + 4 * index); }

 private:
  Msg87Record() : WireRecord(kFullSize) {}
};

// 0x88, 32 bytes: [4] u32 flag, six u32 at 8 to 28.
class Msg88Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x88;
  static constexpr size_t kFullSize = 32;
  static constexpr size_t kFixedSize = 32;
  Msg88Record(uint8_t subtype, bool flag, const std::array<uint32_t, 6>& values);
  static Msg88Record FromBytes(std::span<const uint8_t> bytes);
  bool Flag() const { return U32(4) != 0; }
  uint32_t Value(size_t index) const { return U32(8 + 4 * index); }

 private:
  Msg88Record() : WireRecord(kFullSize) {}
};

// 0x89, 244 bytes: [4..243] payload field of 240 bytes, zero-padded; always 244 on the wire.
class Msg89Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x89;
  static constexpr size_t kFullSize = 244;
  static constexpr size_t kFixedSize = 4;
  static constexpr size_t kPayloadCapacity = 240;
  Msg89Record(uint8_t subtype, std::span<const uint8_t> payload);
  static Msg89Record FromBytes(std::span<const uint8_t> bytes);
  // The whole 240-byte field (bytes not received read as zero).
  std::span<const uint8_t> Area() const { return Field(4, kPayloadCapacity); }

 private:
  Msg89Record() : WireRecord(kFullSize) {}
};

// 0x8A, 16 bytes: three u32 at 4, 8, 12.
class Msg8ARecord : public WireRecord {
 public:
  static constexpr uint8_t kType = 0x8A;
  static constexpr size_t kFullSize = 16;
  static constexpr size_t kFixedSize = 16;
  Msg8ARecord(uint8_t subtype, uint32_t a, uint32_t b, uint32_t c);
  static Msg8ARecord FromBytes(std::span<const uint8_t> bytes);
  uint32_t Value(size_t index) const { return U32(4 + 4 * index); }

 private:
  Msg8ARecord() : WireRecord(kFullSize) {}
};

// 0xA0, 12 bytes: [4..11] 8-byte value.
class MsgA0Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0xA0;
  static constexpr size_t kFullSize = 12;
  static constexpr size_t kFixedSize = 12;
  MsgA0Record(uint8_t subtype, uint64_t value);
  static MsgA0Record FromBytes(std::span<const uint8_t> bytes);
  uint64_t Value() const { return U64(4); }

 private:
  MsgA0Record() : WireRecord(kFullSize) {}
};

// 0xA1, 20 bytes: [4..19] id.
class MsgA1Record : public WireRecord {
 public:
  static constexpr uint8_t kType = 0xA1;
  static constexpr size_t kFullSize = 20;
  static constexpr size_t kFixedSize = 20;
  MsgA1Record(uint8_t subtype, const Guid& id);
  static MsgA1Record FromBytes(std::span<const uint8_t> bytes);
  Guid Id() const { return GuidAt(4); }

 private:
  MsgA1Record() : WireRecord(kFullSize) {}
};

}  // namespace tarvex::netclient
