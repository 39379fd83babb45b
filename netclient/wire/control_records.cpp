/*
 * Builds and reads control records, byte buffers whose fields sit at fixed offsets. A constructor
 * sizes the buffer, sets the control header and then the fields, which start at offset 3 or later.
 * FromBytes goes the other way: it loads received bytes into a fresh record, from which the
 * accessors take their values. Where a part varies in length, the accessors limit it by announced
 * length, received size or capacity, so that a peer's length cannot lead a read beyond its field.
 */
#include "netclient/wire/control_records.h"

#include <algorithm>
#include <stdexcept>

#include "foundation/common/shared_text_encoding.h"
#include "foundation/logging/log_level.h"
#include "netclient/errors/net_client_log.h"
#include "netclient/wire/wire_codec.h"

namespace tarvex::netclient {

namespace {

// Reads the texts of an area that holds zero-terminated texts back to back: each starts after the zero byte
// that ends the one before and ends at the next zero byte or at the end of the area.
std::vector<std::string> TextsOfArea(std::span<const uint8_t> area, size_t count) {
  // Returns count texts whatever the area holds, so callers may index the result directly. For the
  // area "ab", zero, "c" and a count of 4, the texts start at positions 0, 3, 5 and 6: "ab", "c"
  // and two decoded from nothing.
  std::vector<std::string> texts;
  size_t position = 0;
  for (size_t k = 0; k < count; ++k) {
    // A last text without a zero byte leaves position one past the end, and subspan must not get
    // an offset beyond the size.
    const auto rest = area.subspan(std::min(position, area.size()));
    const auto zero = std::find(rest.begin(), rest.end(), uint8_t{0});
    const size_t length = static_cast<size_t>(zero - rest.begin());
    texts.push_back(WireCodec::DecodeText(rest.first(length)));
    position += length + 1;
  }
  return texts;
}

// Decodes one code point of UTF-8 that SharedTextEncoding has already made well-formed.
char32_t NextCodePoint(const std::string& text, size_t& i) {
  // The step through uint8_t matters where char is signed: the byte C3 would otherwise widen to
  // 0xFFFFFFC3 and be taken for a four-byte lead.
  const auto b = [&](size_t k) { return static_cast<char32_t>(static_cast<uint8_t>(text[i + k])); };
  const char32_t lead = b(0);
  if (lead < 0x80) {
    i += 1;
    return lead;
  }
  if (lead < 0xE0) {
    // C3 A9 gives 0x03 << 6 | 0x29 = 0xE9. Following bytes are read without a size check, so a
    // text cut inside a sequence must not get here.
    const char32_t cp = (lead & 0x1F) << 6 | (b(1) & 0x3F);
    i += 2;
    return cp;
  }
  if (lead < 0xF0) {
    const char32_t cp = (lead & 0x0F) << 12 | (b(1) & 0x3F) << 6 | (b(2) & 0x3F);
    i += 3;
    return cp;
  }
  const char32_t cp = (lead & 0x07) << 18 | (b(1) & 0x3F) << 12 | (b(2) & 0x3F) << 6 | (b(3) & 0x3F);
  i += 4;
  return cp;
}

void AppendUtf8(std::string& out, char32_t cp) {
  // Surrogates are not filtered here; Text() replaces unpaired ones before the call. 0x1F600 takes
  // the last branch and becomes F0 9F 98 80.
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

// ---- 0x01

Ctl01Record::Ctl01Record(std::span<const uint16_t> values) : WireRecord(kFullSize) {
  if (values.size() > kMaxValues)
    throw std::invalid_argument("a version text holds at most 112 UTF-16 characters");
  SetControlHeader(kCode);
  // The field counts bytes, not values: 112 values are stored as 224, and Values() halves the
  // number again.
  SetU16(23, static_cast<uint16_t>(2 * values.size()));
  for (size_t i = 0; i < values.size(); ++i) SetU16(25 + 2 * i, values[i]);
}

Ctl01Record Ctl01Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl01Record(), bytes);
}

std::vector<uint16_t> Ctl01Record::ToUtf16(std::string_view text) {
  // Decoding comes first because NextCodePoint relies on well-formed UTF-8. The result is not
  // limited here; the constructor refuses more than 112 units.
  const auto wellFormed = foundation::SharedTextEncoding::Decode(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
  std::vector<uint16_t> units;
  for (size_t i = 0; i < wellFormed.size();) {
    const char32_t cp = NextCodePoint(wellFormed, i);
    if (cp >= 0x10000) {
      // 0x1F600 less 0x10000 is 0xF600, which splits into D83D and DE00. Such a character uses two
      // of the 112 units.
      units.push_back(static_cast<uint16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      units.push_back(static_cast<uint16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    } else {
      units.push_back(static_cast<uint16_t>(cp));
    }
  }
  return units;
}

void Ctl01Record::SetName(std::string_view name) {
  int32_t used = 0;
  // One byte of the field stays for the zero byte, so the name is at most 15 encoded bytes.
  const auto field = WireCodec::EncodeText(static_cast<int32_t>(kNameSize), name, used);
  std::copy(field.begin(), field.end(), MutableField(kNameOffset, kNameSize).begin());
}

std::vector<uint16_t> Ctl01Record::Values() const {
  // For a record no longer than its fixed part the unsigned subtraction could wrap to a huge size,
  // so that case gives 0.
  const size_t received = ReceivedSize() > kFixedSize ? ReceivedSize() - kFixedSize : 0;
  // Takes the smallest of what is announced, what fits and what arrived. A byte count of 10 with 7
  // bytes received after the fixed part gives min(5, 112, 3) = 3, and the odd byte is dropped.
  const size_t count = std::min({size_t{ByteCount()} / 2, kMaxValues, received / 2});
  std::vector<uint16_t> values(count);
  for (size_t i = 0; i < count; ++i) values[i] = U16(25 + 2 * i);
  return values;
}

std::string Ctl01Record::Text() const {
  const auto units = Values();
  std::string text;
  for (size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // The size test comes before the look at the next unit, so a high half at the very end is not
    // read past. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(text, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // An unpaired half has no valid UTF-8 form, so the replacement character takes its place.
      AppendUtf8(text, 0xFFFD);
    } else {
      AppendUtf8(text, u);
    }
  }
  return text;
}

// ---- 0x02, 0x03

Ctl02Record::Ctl02Record(std::string_view text, const Guid& id) : WireRecord(kFullSize) {
  SetControlHeader(kCode);
  SetGuid(3, id);
  SetTextField(19, kTextCapacity, text);
}

Ctl02Record Ctl02Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl02Record(), bytes);
}

Ctl03Record::Ctl03Record(uint16_t value, std::string_view text) : WireRecord(kFullSize) {
  SetControlHeader(kCode);
  SetU16(3, value);
  SetTextField(5, kTextCapacity, text);
}

Ctl03Record Ctl03Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl03Record(), bytes);
}

// ---- value records

CtlValue32Record::CtlValue32Record(uint8_t code, uint32_t value) : WireRecord(kFullSize) {
  SetControlHeader(code);
  SetU32(3, value);
}

CtlValue32Record CtlValue32Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(CtlValue32Record(), bytes);
}

Ctl07Record::Ctl07Record(uint16_t value, bool isSeven) : WireRecord(kFullSize) {
  // Codes 0x07 and 0x08 share one layout; the flag picks the code.
  SetControlHeader(isSeven ? 0x07 : 0x08);
  SetU16(3, value);
}

Ctl07Record Ctl07Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl07Record(), bytes);
}

ControlTextRecord::ControlTextRecord(uint8_t code, size_t capacity, std::string_view text)
    : WireRecord(capacity + 3) {
  SetControlHeader(code);
  SetTextField(3, capacity, text);
}

ControlTextRecord ControlTextRecord::FromBytes(std::span<const uint8_t> bytes, size_t capacity) {
  // The buffer is capacity + 3 bytes. The caller must name the capacity, since it is not derived
  // from the bytes.
  ControlTextRecord record(capacity);
  record.Load(bytes);
  return record;
}

Ctl10Record Ctl10Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl10Record(), bytes);
}

CtlValue64Record::CtlValue64Record(uint8_t code, uint64_t value) : WireRecord(kFullSize) {
  SetControlHeader(code);
  SetU64(3, value);
}

CtlValue64Record CtlValue64Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(CtlValue64Record(), bytes);
}

// ---- 0x12

Ctl12Record::Ctl12Record(std::string_view firstText, const Guid& firstId, const Guid& secondId,
                         std::optional<std::string_view> secondText)
    : WireRecord(kFullSize) {
  SetControlHeader(kCode);
  SetGuid(5, firstId);
  SetGuid(21, secondId);
  // Both texts share one field of kTextCapacity bytes, divided by a zero byte. An empty second
  // text still adds the zero; an absent one does not.
  std::string area(firstText);
  if (secondText) {
    area.push_back('\0');
    area.append(*secondText);
  }
  SetTextField(37, kTextCapacity, area);
}

Ctl12Record Ctl12Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl12Record(), bytes);
}

std::string Ctl12Record::SecondText() const {
  const auto area = Field(37, kTextCapacity);
  const size_t first = static_cast<size_t>(std::find(area.begin(), area.end(), uint8_t{0}) - area.begin());
  // The length byte decides whether a second text was announced: after "ab", first is 2 and the
  // length byte must be above 38. The other test covers an area with no zero byte, or with its
  // first one at the very end.
  if (first + 36 >= LengthByte() || first + 1 >= area.size()) return {};
  return WireCodec::DecodeText(area.subspan(first + 1));
}

// ---- 0x40, 0x45, 0x49, 0x4C, 0x4D

Ctl40Record::Ctl40Record(uint16_t value) : WireRecord(kFullSize) {
  SetControlHeader(kCode);
  SetU16(3, value);
}

Ctl40Record Ctl40Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl40Record(), bytes);
}

Ctl45Record::Ctl45Record(uint16_t a, uint16_t b, std::span<const uint16_t> values) : WireRecord(kFullSize) {
  // The loop below reads four values, so fewer must be refused first; values beyond the fourth are
  // ignored.
  if (values.size() < 4) throw std::invalid_argument("record 0x45 needs four values");
  SetControlHeader(kCode);
  SetU16(3, a);
  SetU16(5, b);
  for (size_t i = 0; i < 4; ++i) SetU16(7 + 2 * i, values[i]);
}

Ctl45Record Ctl45Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl45Record(), bytes);
}

Ctl49Record::Ctl49Record(uint16_t ab, TimePoint time) : WireRecord(kFullSize) {
  SetControlHeader(kCode);
  SetU16(3, ab);
  SetU64(5, static_cast<uint64_t>(foundation::TimeValue::FromSystemTime(time).Ticks()));
}

Ctl49Record Ctl49Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl49Record(), bytes);
}

// Undoes the constructor's conversion through the same TimeValue ticks, so the two must change
// together.
Ctl49Record::TimePoint Ctl49Record::Time() const {
  return foundation::TimeValue(Stamp()).ToSystemTime();
}

Ctl4CRecord::Ctl4CRecord(uint32_t first, uint32_t second) : WireRecord(kFullSize) {
  SetControlHeader(kCode);
  SetU32(3, first);
  SetU32(7, second);
}

Ctl4CRecord Ctl4CRecord::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl4CRecord(), bytes);
}

Ctl4DRecord::Ctl4DRecord(const Guid& id) : WireRecord(kFullSize) {
  SetControlHeader(kCode);
  SetGuid(3, id);
}

Ctl4DRecord Ctl4DRecord::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl4DRecord(), bytes);
}

// ---- block lists

Ctl80Record::Ctl80Record(std::span<const TaggedBlock> blocks) : WireRecord(kFullSize) {
  std::vector<uint8_t> list;
  for (const auto& block : blocks) TaggedBlock::AppendTo(list, block);
  const auto field = WireCodec::CopyBytes(static_cast<int32_t>(kListCapacity), list);
  SetControlHeader(kCode);
  std::copy(field.begin(), field.end(), MutableField(3, kListCapacity).begin());
}

Ctl80Record Ctl80Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl80Record(), bytes);
}

std::span<const uint8_t> Ctl80Record::List() const {
  // The length byte is not consulted for this list: it runs to the end of the received bytes,
  // capped at the record's size.
  const size_t received = std::min(ReceivedSize(), kFullSize);
  return Field(3, received > 3 ? received - 3 : 0);
}

Ctl81Record::Ctl81Record(std::span<const TaggedBlock> blocks) : WireRecord(kFullSize) {
  std::vector<uint8_t> list;
  for (const auto& block : blocks) {
    // A block's encoded size shows only after it is appended, so the old size is kept to take back
    // one that does not fit. The list thus ends on a whole block.
    const size_t before = list.size();
    TaggedBlock::AppendTo(list, block);
    if (list.size() > kListCapacity) {
      list.resize(before);
      NetClientLog::Component().Trace(foundation::log_category::kConnection,
                                      "block list cut to {0} bytes: the next item does not fit", before);
      // Stopping here, even if a later, smaller block would fit, keeps the list an unbroken
      // beginning of the blocks given.
      break;
    }
  }
  SetControlHeader(kCode);
  std::copy(list.begin(), list.end(), MutableField(3, kListCapacity).begin());
  // List() takes its size from the length byte, which must therefore match what was copied and not
  // the full capacity.
  CutLength(kListCapacity, list.size());
}

Ctl81Record Ctl81Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl81Record(), bytes);
}

std::span<const uint8_t> Ctl81Record::List() const {
  // The length byte is one more than the list's size, and a 0 would wrap without the test. Length
  // byte 11 with 8 bytes received gives the bounds 10 and 5, so List() returns 5 bytes.
  const size_t announced = LengthByte() >= 1 ? size_t{LengthByte()} - 1 : 0;
  const size_t received = std::min(ReceivedSize(), kFullSize);
  const size_t available = received > 3 ? received - 3 : 0;
  return Field(3, std::min({announced, available, kListCapacity}));
}

// ---- wide records

Ctl82Record Ctl82Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl82Record(), bytes);
}

Ctl82Info Ctl82Record::ToInfo() const {
  Ctl82Info info;
  info.Value64 = static_cast<int64_t>(U64(3));
  info.Value32 = U32(11);
  info.FirstId = GuidAt(15);
  info.SecondId = GuidAt(31);
  // Asking for four texts is what makes the indexes 0 to 3 below valid, even for an empty area.
  auto texts = TextsOfArea(Field(kAreaOffset, kAreaSize), 4);
  info.Text1 = std::move(texts[0]);
  info.Text2 = std::move(texts[1]);
  info.Text3 = std::move(texts[2]);
  info.Text4 = std::move(texts[3]);
  return info;
}

Ctl84Record Ctl84Record::FromBytes(std::span<const uint8_t> bytes) {
  return LoadInto(Ctl84Record(), bytes);
}

Ctl84Info Ctl84Record::ToInfo() const {
  Ctl84Info info;
  // Here the three Guids come first, 16 bytes apart, and the 32-bit value follows at 35 + 16 = 51;
  // in 0x82 the numbers come before the Guids.
  info.FirstId = GuidAt(3);
  info.SecondId = GuidAt(19);
  info.ThirdId = GuidAt(35);
  info.Value32 = U32(51);
  auto texts = TextsOfArea(Field(kAreaOffset, kAreaSize), 4);
  info.Text1 = std::move(texts[0]);
  info.Text2 = std::move(texts[1]);
  info.Text3 = std::move(texts[2]);
  info.Text4 = std::move(texts[3]);
  return info;
}

}  // namespace tarvex::netclient
