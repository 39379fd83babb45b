#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/time_value.h"
#include "netclient/wire/tagged_block.h"
#include "netclient/wire/wire_record.h"

namespace tarvex::netclient {

// Control records (lead 0x00): [0] 0x00, [1] length n, [2] code, payload from [3]; n + 2 bytes on the wire.
// Each class is the one layout of its code(s) in both directions. kFullSize is the full layout; kFixedSize is
// the end of the fixed (non-text) fields, the least a received record must hold (the reader refuses shorter
// ones). Texts are read up to the first zero byte or the record's end, never past it.

// A control record of no fields of its own: (code) is the bare 3-byte record [00 01 code] (0x0D, 0x14, 0x43,
// 0x4E); (code, full size) is a header over a zero layout.
class CtlRecord : public WireRecord {
 public:
  static constexpr size_t kFixedSize = 3;
  explicit CtlRecord(uint8_t code) : CtlRecord(code, 3) {}
  CtlRecord(uint8_t code, size_t fullSize) : WireRecord(fullSize) { SetControlHeader(code); }
};

// 0x01, 249 bytes: [3] u16 A, [5] u16 B, [7..22] 16-byte narrow name field, [23] u16 byte count = 2 x values,
// [25..248] up to 112 u16 values (UTF-16LE text). Always 249 on the wire.
class Ctl01Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x01;
  static constexpr size_t kFullSize = 249;
  static constexpr size_t kFixedSize = 25;
  static constexpr size_t kNameOffset = 7;
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kMaxValues = 112;

  // A and B 0, the name field zero; more than 112 values are refused (std::invalid_argument).
  explicit Ctl01Record(std::span<const uint16_t> values);
  static Ctl01Record FromBytes(std::span<const uint8_t> bytes);
  // The UTF-16 code units of a text (ill-formed UTF-8 becomes U+FFFD first).
  static std::vector<uint16_t> ToUtf16(std::string_view text);

  uint16_t A() const { return U16(3); }
  uint16_t B() const { return U16(5); }
  void SetA(uint16_t value) { SetU16(3, value); }
  void SetB(uint16_t value) { SetU16(5, value); }
  std::string Name() const { return TextField(kNameOffset, kNameSize); }
  // At most 15 encoded bytes, zero-terminated and zero-filled inside the field; longer is refused.
  void SetName(std::string_view name);
  uint16_t ByteCount() const { return U16(23); }
  // The values the byte count announces, cut to the area and to the bytes received.
  std::vector<uint16_t> Values() const;
  // The values as text (UTF-8); unpaired surrogates become U+FFFD.
  std::string Text() const;

 private:
  Ctl01Record() : WireRecord(kFullSize) {}
};

// 0x02, 257 bytes: [3..18] id, [19..256] text (capacity 238); length byte 17 + used.
class Ctl02Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x02;
  static constexpr size_t kFullSize = 257;
  static constexpr size_t kFixedSize = 19;
  static constexpr size_t kTextCapacity = 238;
  Ctl02Record(std::string_view text, const Guid& id);
  static Ctl02Record FromBytes(std::span<const uint8_t> bytes);
  Guid Id() const { return GuidAt(3); }
  std::string Text() const { return TextField(19, kTextCapacity); }

 private:
  Ctl02Record() : WireRecord(kFullSize) {}
};

// 0x03, 245 bytes: [3] u16, [5..244] text (capacity 240); length byte 3 + used.
class Ctl03Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x03;
  static constexpr size_t kFullSize = 245;
  static constexpr size_t kFixedSize = 5;
  static constexpr size_t kTextCapacity = 240;
  Ctl03Record(uint16_t value, std::string_view text);
  static Ctl03Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t Value() const { return U16(3); }
  std::string Text() const { return TextField(5, kTextCapacity); }

 private:
  Ctl03Record() : WireRecord(kFullSize) {}
};

// The 7-byte layout [3] u32 shared by 0x05, 0x06, 0x0F, 0x42, 0x44, 0x46 and 0x4A.
class CtlValue32Record : public WireRecord {
 public:
  static constexpr size_t kFullSize = 7;
  static constexpr size_t kFixedSize = 7;
  CtlValue32Record(uint8_t code, uint32_t value);
  static CtlValue32Record FromBytes(std::span<const uint8_t> bytes);
  uint32_t Value() const { return U32(3); }
  int32_t SignedValue() const { return static_cast<int32_t>(U32(3)); }

 private:
  CtlValue32Record() : WireRecord(kFullSize) {}
};

class Ctl05Record : public CtlValue32Record {
 public:
  explicit Ctl05Record(uint32_t value) : CtlValue32Record(0x05, value) {}
};
class Ctl06Record : public CtlValue32Record {
 public:
  explicit Ctl06Record(uint32_t value) : CtlValue32Record(0x06, value) {}
};
class Ctl0FRecord : public CtlValue32Record {
 public:
  explicit Ctl0FRecord(uint32_t value) : CtlValue32Record(0x0F, value) {}
};
class Ctl42Record : public CtlValue32Record {
 public:
  explicit Ctl42Record(uint32_t value) : CtlValue32Record(0x42, value) {}
};
class Ctl44Record : public CtlValue32Record {
 public:
  explicit Ctl44Record(int32_t value) : CtlValue32Record(0x44, static_cast<uint32_t>(value)) {}
};
class Ctl46Record : public CtlValue32Record {
 public:
  explicit Ctl46Record(uint32_t value) : CtlValue32Record(0x46, value) {}
};
class Ctl4ARecord : public CtlValue32Record {
 public:
  explicit Ctl4ARecord(uint32_t value) : CtlValue32Record(0x4A, value) {}
};

// 0x07 and 0x08, 5 bytes: [3] u16. The flag picks the code: 0x07 when set, 0x08 when clear.
class Ctl07Record : public WireRecord {
 public:
  static constexpr size_t kFullSize = 5;
  static constexpr size_t kFixedSize = 5;
  Ctl07Record(uint16_t value, bool isSeven);
  static Ctl07Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t Value() const { return U16(3); }

 private:
  Ctl07Record() : WireRecord(kFullSize) {}
};

// A control record whose only field is one text field at [3]: 0x09, 0x0A, 0x0C, 0x0E, 0x47 and 0x15.
// Length byte 1 + used.
class ControlTextRecord : public WireRecord {
 public:
  static constexpr size_t kFixedSize = 3;
  ControlTextRecord(uint8_t code, size_t capacity, std::string_view text);
  static ControlTextRecord FromBytes(std::span<const uint8_t> bytes, size_t capacity);
  size_t Capacity() const { return FullSize() - 3; }
  std::string Text() const { return TextField(3, Capacity()); }

 private:
  explicit ControlTextRecord(size_t capacity) : WireRecord(capacity + 3) {}
};

class Ctl09Record : public ControlTextRecord {
 public:
  static constexpr size_t kTextCapacity = 240;
  explicit Ctl09Record(std::string_view text) : ControlTextRecord(0x09, kTextCapacity, text) {}
};
class Ctl0ARecord : public ControlTextRecord {
 public:
  static constexpr size_t kTextCapacity = 64;
  explicit Ctl0ARecord(std::string_view text) : ControlTextRecord(0x0A, kTextCapacity, text) {}
};
class Ctl0CRecord : public ControlTextRecord {
 public:
  static constexpr size_t kTextCapacity = 128;
  explicit Ctl0CRecord(std::string_view text) : ControlTextRecord(0x0C, kTextCapacity, text) {}
};
class Ctl0ERecord : public ControlTextRecord {
 public:
  static constexpr size_t kTextCapacity = 64;
  explicit Ctl0ERecord(std::string_view text) : ControlTextRecord(0x0E, kTextCapacity, text) {}
};
class Ctl47Record : public ControlTextRecord {
 public:
  static constexpr size_t kTextCapacity = 240;
  explicit Ctl47Record(std::string_view text) : ControlTextRecord(0x47, kTextCapacity, text) {}
};
// The general text record of 258 bytes (text field of 255); the text and its zero byte take at most 254 bytes
// so that the length byte holds the record. The host builds it with code 0x15.
class CtlTextRecord : public ControlTextRecord {
 public:
  static constexpr size_t kTextCapacity = 255;
  CtlTextRecord(uint8_t code, std::string_view text) : ControlTextRecord(code, kTextCapacity, text) {}
};

// 0x10, received only, 258 bytes: [3] u32 (bit 0 also a flag), [7] byte, [8] byte, [9] u16, [11] 8-byte
// value, [19..257] text (capacity 239).
class Ctl10Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x10;
  static constexpr size_t kFullSize = 258;
  static constexpr size_t kFixedSize = 19;
  static constexpr size_t kTextCapacity = 239;
  static Ctl10Record FromBytes(std::span<const uint8_t> bytes);
  int32_t Value() const { return static_cast<int32_t>(U32(3)); }
  bool Flag() const { return (U8(3) & 1) != 0; }
  uint8_t ByteA() const { return U8(7); }
  uint8_t ByteB() const { return U8(8); }
  uint16_t Value16() const { return U16(9); }
  uint64_t Value64() const { return U64(11); }
  std::string Text() const { return TextField(19, kTextCapacity); }

 private:
  Ctl10Record() : WireRecord(kFullSize) {}
};

// An 11-byte layout with one 8-byte value at [3]: 0x11 (received only) and 0x41 (received only).
class CtlValue64Record : public WireRecord {
 public:
  static constexpr size_t kFullSize = 11;
  static constexpr size_t kFixedSize = 11;
  CtlValue64Record(uint8_t code, uint64_t value);
  static CtlValue64Record FromBytes(std::span<const uint8_t> bytes);
  uint64_t Value() const { return U64(3); }

 private:
  CtlValue64Record() : WireRecord(kFullSize) {}
};
class Ctl11Record : public CtlValue64Record {
 public:
  explicit Ctl11Record(uint64_t value) : CtlValue64Record(0x11, value) {}
};
class Ctl41Record : public CtlValue64Record {
 public:
  explicit Ctl41Record(uint64_t value) : CtlValue64Record(0x41, value) {}
};

// 0x12, 257 bytes: [3] u16 (0 when built), [5..20] first id, [21..36] second id, [37..256] text area of 220:
// first text, zero byte, then (when present) second text and its zero byte. Length byte 35 + used.
class Ctl12Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x12;
  static constexpr size_t kFullSize = 257;
  static constexpr size_t kFixedSize = 37;
  static constexpr size_t kTextCapacity = 220;
  Ctl12Record(std::string_view firstText, const Guid& firstId, const Guid& secondId,
              std::optional<std::string_view> secondText);
  static Ctl12Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t Value16() const { return U16(3); }
  Guid FirstId() const { return GuidAt(5); }
  Guid SecondId() const { return GuidAt(21); }
  std::string Text() const { return TextField(37, kTextCapacity); }
  // The text after the first text's zero byte, when the length byte says that anything follows it.
  std::string SecondText() const;

 private:
  Ctl12Record() : WireRecord(kFullSize) {}
};

// 0x40, 5 bytes: [3] u16 (the answering side's negotiated version).
class Ctl40Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x40;
  static constexpr size_t kFullSize = 5;
  static constexpr size_t kFixedSize = 5;
  explicit Ctl40Record(uint16_t value);
  static Ctl40Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t Value() const { return U16(3); }

 private:
  Ctl40Record() : WireRecord(kFullSize) {}
};

// 0x45, 15 bytes: [3] u16 A, [5] u16 B, [7..14] four u16 values.
class Ctl45Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x45;
  static constexpr size_t kFullSize = 15;
  static constexpr size_t kFixedSize = 15;
  // Stores values[0] to values[3]; fewer than four values are refused (std::invalid_argument).
  Ctl45Record(uint16_t a, uint16_t b, std::span<const uint16_t> values);
  static Ctl45Record FromBytes(std::span<const uint8_t> bytes);
  uint16_t A() const { return U16(3); }
  uint16_t B() const { return U16(5); }
  uint16_t Value(size_t index) const { return U16(7 + 2 * index); }
  std::vector<uint16_t> Values() const { return {Value(0), Value(1), Value(2), Value(3)}; }

 private:
  Ctl45Record() : WireRecord(kFullSize) {}
};

// 0x49, received only, 13 bytes: [3] byte A, [4] byte B, [5..12] 64-bit time stamp. The stamp counts 100 ns
// ticks since 0001-01-01T00:00:00 UTC; Time() and the constructor convert through foundation::TimeValue.
class Ctl49Record : public WireRecord {
 public:
  using TimePoint = foundation::TimeValue::SystemTime;
  static constexpr uint8_t kCode = 0x49;
  static constexpr size_t kFullSize = 13;
  static constexpr size_t kFixedSize = 13;
  Ctl49Record(uint16_t ab, TimePoint time);
  static Ctl49Record FromBytes(std::span<const uint8_t> bytes);
  uint8_t A() const { return U8(3); }
  uint8_t B() const { return U8(4); }
  int64_t Stamp() const { return static_cast<int64_t>(U64(5)); }
  TimePoint Time() const;

 private:
  Ctl49Record() : WireRecord(kFullSize) {}
};

// 0x4C, 11 bytes: [3] u32 first, [7] u32 second.
class Ctl4CRecord : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x4C;
  static constexpr size_t kFullSize = 11;
  static constexpr size_t kFixedSize = 11;
  Ctl4CRecord(uint32_t first, uint32_t second);
  static Ctl4CRecord FromBytes(std::span<const uint8_t> bytes);
  uint32_t First() const { return U32(3); }
  uint32_t Second() const { return U32(7); }

 private:
  Ctl4CRecord() : WireRecord(kFullSize) {}
};

// 0x4D, 19 bytes: [3..18] id.
class Ctl4DRecord : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x4D;
  static constexpr size_t kFullSize = 19;
  static constexpr size_t kFixedSize = 19;
  explicit Ctl4DRecord(const Guid& id);
  static Ctl4DRecord FromBytes(std::span<const uint8_t> bytes);
  Guid Id() const { return GuidAt(3); }

 private:
  Ctl4DRecord() : WireRecord(kFullSize) {}
};

// 0x80, 243 bytes: [3..242] block list zero-padded to 240 bytes; always 243 on the wire. A list over 240
// bytes is refused (std::invalid_argument).
class Ctl80Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x80;
  static constexpr size_t kFullSize = 243;
  static constexpr size_t kFixedSize = 3;
  static constexpr size_t kListCapacity = 240;
  explicit Ctl80Record(std::span<const TaggedBlock> blocks);
  static Ctl80Record FromBytes(std::span<const uint8_t> bytes);
  // The list bytes received (at most 240).
  std::span<const uint8_t> List() const;

 private:
  Ctl80Record() : WireRecord(kFullSize) {}
};

// 0x81, up to 243 bytes: [3..] block list of at most 240 bytes; length byte 1 + list length. Blocks that
// would take the list to 241 bytes or more are left out, with one log line (category 0x200) of the kept size.
class Ctl81Record : public WireRecord {
 public:
  static constexpr uint8_t kCode = 0x81;
  static constexpr size_t kFullSize = 243;
  static constexpr size_t kFixedSize = 3;
  static constexpr size_t kListCapacity = 240;
  explicit Ctl81Record(std::span<const TaggedBlock> blocks);
  static Ctl81Record FromBytes(std::span<const uint8_t> bytes);
  // The list bytes: length byte - 1 of them, cut to the area and to the bytes received.
  std::span<const uint8_t> List() const;

 private:
  Ctl81Record() : WireRecord(kFullSize) {}
};

// The decoded values of 0x82 and 0x83.
struct Ctl82Info {
  int64_t Value64 = 0;
  uint32_t Value32 = 0;
  Guid FirstId{};
  Guid SecondId{};
  std::string Text1, Text2, Text3, Text4;
};

// 0x82 and 0x83, received only, 258 bytes: [3..10] 8-byte value, [11] u32, [15..30] first id, [31..46] second
// id, [47..257] text area of 211 bytes with four zero-terminated texts back to back.
class Ctl82Record : public WireRecord {
 public:
  static constexpr size_t kFullSize = 258;
  static constexpr size_t kFixedSize = 47;
  static constexpr size_t kAreaOffset = 47;
  static constexpr size_t kAreaSize = 211;
  static Ctl82Record FromBytes(std::span<const uint8_t> bytes);
  Ctl82Info ToInfo() const;

 private:
  Ctl82Record() : WireRecord(kFullSize) {}
};

// The decoded values of 0x84 and 0x85.
struct Ctl84Info {
  Guid FirstId{};
  Guid SecondId{};
  Guid ThirdId{};
  uint32_t Value32 = 0;
  std::string Text1, Text2, Text3, Text4;
};

// 0x84 and 0x85, received only, 258 bytes: [3..18], [19..34], [35..50] three ids, [51] u32, [55..257] text
// area of 203 bytes with four zero-terminated texts back to back.
class Ctl84Record : public WireRecord {
 public:
  static constexpr size_t kFullSize = 258;
  static constexpr size_t kFixedSize = 55;
  static constexpr size_t kAreaOffset = 55;
  static constexpr size_t kAreaSize = 203;
  static Ctl84Record FromBytes(std::span<const uint8_t> bytes);
  Ctl84Info ToInfo() const;

 private:
  Ctl84Record() : WireRecord(kFullSize) {}
};

}  // namespace tarvex::netclient
