/*
 * Reads and writes the message bodies of the stream channel, field by field in wire order. Each
 * Read takes its lengths through checked helpers, so truncated or inconsistent input ends in a
 * ResultCodeException before bytes past the end are touched. Larger messages are composed of
 * shared parts: a version pair, a block list, groups of byte blocks, or a property list. Each
 * Write computes its length fields from the data it holds, and Read compares redundant lengths
 * with what was really consumed.
 */
#include "netclient/wire/channel_payloads.h"

#include <stdexcept>

#include "foundation/common/property_list.h"
#include "foundation/common/shared_text_encoding.h"
#include "netclient/errors/result_code_exception.h"
#include "netclient/wire/channel_texts.h"

namespace tarvex::netclient {
namespace {

constexpr int32_t kMalformed = static_cast<int32_t>(0xC004C01A);
constexpr int32_t kVersionRefused = static_cast<int32_t>(0xC004C002);

[[noreturn]] void Malformed() {
  throw ResultCodeException(kMalformed);
}

int32_t ReadInt(LittleEndianReader& reader) {
  // Checked here so that a short payload is reported with the channel's own result code.
  if (reader.Remaining() < 4) Malformed();
  return reader.ReadInt32();
}

uint16_t ReadU16(LittleEndianReader& reader) {
  if (reader.Remaining() < 2) Malformed();
  return reader.ReadUInt16();
}

void WriteLengthAndBytes(LittleEndianWriter& writer, std::span<const uint8_t> bytes) {
  writer.WriteInt32(static_cast<int32_t>(bytes.size()));
  writer.WriteBytes(bytes);
}

// ISO-8859-1 bytes (up to the first zero) to UTF-8, and back (characters above U+00FF become '?').
std::string Latin1ToUtf8(std::span<const uint8_t> bytes) {
  std::string text;
  for (uint8_t b : bytes) {
    if (b == 0) break;
    if (b < 0x80) {
      text.push_back(static_cast<char>(b));
    } else {
      // Values from 0x80 up need two UTF-8 bytes: 0xE9 becomes 0xC3 0xA9.
      text.push_back(static_cast<char>(0xC0 | (b >> 6)));
      text.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    }
  }
  return text;
}

std::vector<uint8_t> Utf8ToLatin1(std::string_view text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      bytes.push_back(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      // The reverse step: 0xC3 0xA9 gives (3 << 6) | 0x29 = 0xE9. The pair 0xC4 0x80 gives 0x100,
      // which does not fit in a byte and becomes '?'.
      const uint32_t code = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(text[++i]) & 0x3Fu);
      bytes.push_back(code <= 0xFF ? static_cast<uint8_t>(code) : '?');
    } else {
      while (i + 1 < text.size() && (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80) ++i;
      // The continuation bytes were skipped above, so a three- or four-byte character yields one
      // '?' rather than one for each byte.
      bytes.push_back('?');
    }
  }
  return bytes;
}

foundation::PropertyList ReadPropertyList(LittleEndianReader& reader) {
  const size_t n = ReadCheckedLength(reader);
  return foundation::PropertyList(ReadCheckedBytes(reader, n));
}

}  // namespace

size_t ReadCheckedLength(LittleEndianReader& reader) {
  const int32_t length = ReadInt(reader);
  // The sign is tested before the cast, which would turn a negative length into a huge one. The
  // upper bound is what remains after the length field itself, and it is tested before anything is
  // allocated.
  if (length < 0 || static_cast<size_t>(length) > reader.Remaining()) Malformed();
  return static_cast<size_t>(length);
}

// For counts that were read earlier, apart from their bytes. It checks again because other fields
// may have been consumed since.
std::vector<uint8_t> ReadCheckedBytes(LittleEndianReader& reader, size_t count) {
  if (count > reader.Remaining()) Malformed();
  return reader.ReadBytes(count);
}

VersionPair VersionPair::Read(LittleEndianReader& reader) {
  VersionPair pair;
  pair.A = ReadInt(reader);
  pair.B = ReadInt(reader);
  // The unsigned comparison also refuses a negative A, so A must be 0 to 11. For B it refuses 0, 1
  // and 2. A refusal here has its own result code, distinct from malformed data.
  if (static_cast<uint32_t>(pair.A) > 11u || static_cast<uint32_t>(pair.B) < 3u) {
    throw ResultCodeException(kVersionRefused);
  }
  return pair;
}

// An empty list is valid and takes 4 bytes: the marker and a count of 0.
std::vector<ChannelBlock> BlockList::Read(LittleEndianReader& reader) {
  if (ReadU16(reader) != kMarker) Malformed();
  const uint16_t count = ReadU16(reader);
  // Every block takes at least 21 bytes: a count the payload cannot hold is a lie, refused before any
  // allocation it would size.
  if (static_cast<size_t>(count) * (ChannelBlock::kHeaderLength + 1) > reader.Remaining()) Malformed();
  std::vector<ChannelBlock> blocks;
  blocks.reserve(count);
  for (uint16_t i = 0; i < count; ++i) blocks.push_back(ChannelBlock::ReadFrom(reader));
  return blocks;
}

void BlockList::Write(LittleEndianWriter& writer, const std::vector<ChannelBlock>& blocks) {
  // The count is a 16-bit field; a larger list would be written with a wrapped count.
  if (blocks.size() > 0xFFFF) throw std::invalid_argument("Too many channel blocks for one list.");
  writer.WriteUInt16(kMarker);
  writer.WriteUInt16(static_cast<uint16_t>(blocks.size()));
  for (const auto& block : blocks) block.Write(writer);
}

template <size_t N>
int32_t ByteBlocks<N>::Length() const {
  // Counts the N length fields as well as the data: four items of 16, 0, 0 and 8 bytes give 16 +
  // 24 = 40.
  size_t total = 4 * N;
  for (const auto& item : Items) total += item.size();
  return static_cast<int32_t>(total);
}

template <size_t N>
ByteBlocks<N> ByteBlocks<N>::Read(LittleEndianReader& reader) {
  // All N lengths come first, followed by the data in the same order, so the lengths have to be
  // held until the last one is read.
  std::array<size_t, N> lengths{};
  size_t total = 0;
  for (auto& length : lengths) {
    length = ReadCheckedLength(reader);
    total += length;
  }
  // Each length may fit alone while their sum does not: with 100 bytes left, two lengths of 60
  // pass singly but are refused here, before either item is copied.
  if (total > reader.Remaining()) Malformed();
  ByteBlocks blocks;
  for (size_t i = 0; i < N; ++i) blocks.Items[i] = ReadCheckedBytes(reader, lengths[i]);
  return blocks;
}

template <size_t N>
void ByteBlocks<N>::Write(LittleEndianWriter& writer) const {
  for (const auto& item : Items) writer.WriteInt32(static_cast<int32_t>(item.size()));
  for (const auto& item : Items) writer.WriteBytes(item);
}

// The member templates are defined in this source file, so other sources can link only against the
// sizes instantiated here. A new size needs its own line.
template struct ByteBlocks<2>;
template struct ByteBlocks<4>;

ChannelMsg201 ChannelMsg201::Read(LittleEndianReader& reader) {
  ChannelMsg201 message;
  const auto pair = VersionPair::Read(reader);
  message.A = pair.A;
  message.B = pair.B;
  // This field is read only to step over it; its value is dropped, and Write puts 0 there.
  ReadInt(reader);
  message.Blocks = BlockList::Read(reader);
  return message;
}

void ChannelMsg201::Write(LittleEndianWriter& writer) const {
  writer.WriteInt32(A);
  writer.WriteInt32(B);
  writer.WriteInt32(0);
  BlockList::Write(writer, Blocks);
}

ChannelMsg601 ChannelMsg601::Read(LittleEndianReader& reader) {
  ChannelMsg601 message;
  const auto pair = VersionPair::Read(reader);
  message.A = pair.A;
  message.B = pair.B;
  // The length counts the terminator, so 1 means an empty text. The field after it is skipped, and
  // the length is compared only then, with what really follows.
  const int32_t n = ReadInt(reader);
  ReadInt(reader);
  if (n < 1 || static_cast<size_t>(n) > reader.Remaining()) Malformed();
  const auto text = ReadCheckedBytes(reader, static_cast<size_t>(n));
  // The last byte is dropped as the terminator without looking at its value; n >= 1 keeps the
  // subtraction from wrapping. An earlier zero also ends the text.
  message.Text = Latin1ToUtf8(std::span<const uint8_t>(text).first(text.size() - 1));
  message.Blocks = BlockList::Read(reader);
  return message;
}

void ChannelMsg601::Write(LittleEndianWriter& writer) const {
  // The length has to be taken after this conversion: "é" is two bytes in Text but one on the
  // wire, so with its terminator it is written with length 2.
  auto text = Utf8ToLatin1(Text);
  text.push_back(0);
  writer.WriteInt32(A);
  writer.WriteInt32(B);
  writer.WriteInt32(static_cast<int32_t>(text.size()));
  writer.WriteInt32(0);
  writer.WriteBytes(text);
  BlockList::Write(writer, Blocks);
}

ChannelMsg701 ChannelMsg701::Read(LittleEndianReader& reader) {
  ChannelMsg701 message;
  const auto pair = VersionPair::Read(reader);
  message.A = pair.A;
  message.B = pair.B;
  const auto list = ReadPropertyList(reader);
  // The name is required. The strings read below depend on it: a detail is required only when the
  // name contains the handler marker, and properties are looked up only when it contains the
  // alternative marker.
  if (!list.TryGetString(1, message.Name)) Malformed();
  if (message.Name.find(ChannelTexts::kHandlerLoginMarker) != std::string::npos) {
    std::string detail;
    if (!list.TryGetString(2, detail)) Malformed();
    message.Detail = std::move(detail);
  }
  if (message.Name.find(ChannelTexts::kAlternativeLoginMarker) != std::string::npos) {
    int32_t tag = ChannelTexts::kFirstPropertyTag;
    for (const auto name : ChannelTexts::kPropertyNames) {
      std::string value;
      // The tag advances whether or not the string is present, which keeps every name in
      // kPropertyNames tied to its own tag. Missing properties are left out of the map.
      if (list.TryGetString(tag++, value)) message.Properties.emplace(std::string(name), std::move(value));
    }
  }
  return message;
}

void ChannelMsg701::Write(LittleEndianWriter& writer) const {
  foundation::PropertyList list;
  list.AddString(1, Name);
  // Written whenever it is set, whatever the name contains, whereas Read picks it up only for a
  // name with the handler marker.
  if (Detail) list.AddString(2, *Detail);
  int32_t tag = ChannelTexts::kFirstPropertyTag;
  for (const auto name : ChannelTexts::kPropertyNames) {
    // Walks the fixed name table rather than the map, so the tags match those Read uses. A
    // property whose name is not in the table is not sent.
    auto entry = Properties.find(std::string(name));
    if (entry != Properties.end()) list.AddString(tag, entry->second);
    ++tag;
  }
  writer.WriteInt32(A);
  writer.WriteInt32(B);
  WriteLengthAndBytes(writer, list.Buffer());
}

ChannelBytes ChannelBytes::Read(LittleEndianReader& reader) {
  ChannelBytes message;
  message.Data = ReadCheckedBytes(reader, ReadCheckedLength(reader));
  return message;
}

void ChannelBytes::Write(LittleEndianWriter& writer) const {
  WriteLengthAndBytes(writer, Data);
}

ChannelMsg403 ChannelMsg403::Read(LittleEndianReader& reader) {
  ChannelMsg403 message;
  const int32_t p = ReadInt(reader);
  ReadInt(reader);
  const int32_t q = ReadInt(reader);
  // Only the first length can be compared with the remaining data now. The third part lies behind
  // the keys, so its length is checked when it is read.
  if (p < 0 || q < 0 || static_cast<size_t>(p) > reader.Remaining()) Malformed();
  message.First = ReadCheckedBytes(reader, static_cast<size_t>(p));
  message.Keys = ByteBlock4::Read(reader);
  message.Third = ReadCheckedBytes(reader, static_cast<size_t>(q));
  return message;
}

void ChannelMsg403::Write(LittleEndianWriter& writer) const {
  writer.WriteInt32(static_cast<int32_t>(First.size()));
  writer.WriteInt32(0);
  writer.WriteInt32(static_cast<int32_t>(Third.size()));
  writer.WriteBytes(First);
  Keys.Write(writer);
  writer.WriteBytes(Third);
}

ChannelMsg101 ChannelMsg101::Read(LittleEndianReader& reader) {
  ChannelMsg101 message;
  message.P1 = ReadInt(reader);
  message.P2 = ReadInt(reader);
  message.P3 = ReadInt(reader);
  const size_t blockLength = ReadCheckedLength(reader);
  const int32_t tokenLength = ReadInt(reader);
  const size_t before = reader.Remaining();
  const auto block = ChannelBlock::ReadFrom(reader);
  // The length stated outside the block must match what the block consumed by its own length
  // field. A block named "abc" takes 20 + 3 + 1 = 24 bytes, so any other outer value is refused.
  if (before - reader.Remaining() != blockLength) Malformed();
  if (tokenLength < 0) Malformed();
  // Only the first value and the text are kept. Write rebuilds the block with 0, 0x8000 and 0 as
  // the other values, so those a peer sent are not carried over.
  message.Id = block.Value1();
  message.Name = block.Text();
  message.Token = ReadCheckedBytes(reader, static_cast<size_t>(tokenLength));
  return message;
}

void ChannelMsg101::Write(LittleEndianWriter& writer) const {
  // Built before the first write, so a name too long for a block throws while the writer is still
  // untouched.
  const ChannelBlock block(Id, Name, 0);
  writer.WriteInt32(P1);
  writer.WriteInt32(P2);
  writer.WriteInt32(P3);
  writer.WriteInt32(block.EncodedLength());
  writer.WriteInt32(static_cast<int32_t>(Token.size()));
  block.Write(writer);
  writer.WriteBytes(Token);
}

ChannelValue ChannelValue::Read(LittleEndianReader& reader) {
  return ChannelValue{ReadInt(reader)};
}

void ChannelValue::Write(LittleEndianWriter& writer) const {
  writer.WriteInt32(Value);
}

ChannelMsg720 ChannelMsg720::Read(LittleEndianReader& reader) {
  ChannelMsg720 message;
  message.First = ReadInt(reader);
  message.Second = ReadInt(reader);
  message.Third = ReadInt(reader);
  return message;
}

void ChannelMsg720::Write(LittleEndianWriter& writer) const {
  writer.WriteInt32(First);
  writer.WriteInt32(Second);
  writer.WriteInt32(Third);
}

ChannelMsg409 ChannelMsg409::Read(LittleEndianReader& reader) {
  ChannelMsg409 message;
  message.A = ReadInt(reader);
  message.B = ReadInt(reader);
  const int32_t keysLength = ReadInt(reader);
  const int32_t c = ReadInt(reader);
  message.Flags = ReadInt(reader);
  // The text length is in bytes and each UTF-16 unit takes two, so an odd length is malformed.
  if (c < 0 || c % 2 != 0) Malformed();
  const size_t before = reader.Remaining();
  message.Keys = ByteBlock4::Read(reader);
  // The keys' length includes their four length fields, so four empty keys count as 16. Comparing
  // as 64-bit values means a negative length never matches.
  if (static_cast<int64_t>(before - reader.Remaining()) != keysLength) Malformed();
  const auto text = ReadCheckedBytes(reader, static_cast<size_t>(c));
  // Text gets one unit per byte, twice what the loop fills, and the rest stays zero: 6 bytes give
  // 3 characters and 3 zeros. TextWithoutPadding removes them.
  message.Text.assign(static_cast<size_t>(c), u'\0');
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    // The low byte comes first: 0x41 0x00 gives u'A'.
    message.Text[i / 2] = static_cast<char16_t>(text[i] | (text[i + 1] << 8));
  }
  return message;
}

void ChannelMsg409::Write(LittleEndianWriter& writer) const {
  // Both the length and the data come from the trimmed text, so a message that was read with 6
  // text bytes is written with 6 again, not 12. Text after an embedded zero is not sent.
  const auto text = TextWithoutPadding();
  writer.WriteInt32(A);
  writer.WriteInt32(B);
  writer.WriteInt32(Keys.Length());
  writer.WriteInt32(static_cast<int32_t>(text.size() * 2));
  writer.WriteInt32(Flags);
  Keys.Write(writer);
  for (char16_t c : text) writer.WriteUInt16(c);
}

std::u16string ChannelMsg409::TextWithoutPadding() const {
  const auto end = Text.find(u'\0');
  return end == std::u16string::npos ? Text : Text.substr(0, end);
}

ChannelMsg306 ChannelMsg306::Read(LittleEndianReader& reader) {
  ChannelMsg306 message;
  const int32_t firstLength = ReadInt(reader);
  const int32_t secondLength = ReadInt(reader);
  message.Third = ReadInt(reader);
  message.Value = ReadU16(reader);
  message.First = ByteBlock2::Read(reader);
  message.Second = ByteBlock2::Read(reader);
  // The blocks are read by their own inner lengths; the two leading totals serve only as a
  // cross-check. Two empty items give a total of 8.
  if (firstLength != message.First.Length() || secondLength != message.Second.Length()) Malformed();
  return message;
}

void ChannelMsg306::Write(LittleEndianWriter& writer) const {
  writer.WriteInt32(First.Length());
  writer.WriteInt32(Second.Length());
  writer.WriteInt32(Third);
  writer.WriteUInt16(Value);
  First.Write(writer);
  Second.Write(writer);
}

ChannelMsg303 ChannelMsg303::Read(LittleEndianReader& reader) {
  ChannelMsg303 message;
  const int32_t keysLength = ReadInt(reader);
  // Skipped on reading and written as 0, but it must be present, or the fields after it would
  // shift by 4 bytes.
  ReadInt(reader);
  message.Value = ReadU16(reader);
  message.Keys = ByteBlock2::Read(reader);
  if (keysLength != message.Keys.Length()) Malformed();
  return message;
}

void ChannelMsg303::Write(LittleEndianWriter& writer) const {
  writer.WriteInt32(Keys.Length());
  writer.WriteInt32(0);
  writer.WriteUInt16(Value);
  Keys.Write(writer);
}

ChannelMsg702 ChannelMsg702::Read(LittleEndianReader& reader) {
  ChannelMsg702 message;
  const auto list = ReadPropertyList(reader);
  // The lookup results are not tested, so a missing string does not make the message malformed,
  // unlike the name in ChannelMsg701.
  list.TryGetString(3, message.First);
  list.TryGetString(4, message.Second);
  list.TryGetString(12, message.Third);
  return message;
}

void ChannelMsg702::Write(LittleEndianWriter& writer) const {
  foundation::PropertyList list;
  // All three strings are added even when empty, under the tags Read looks up.
  list.AddString(3, First);
  list.AddString(4, Second);
  list.AddString(12, Third);
  WriteLengthAndBytes(writer, list.Buffer());
}

}  // namespace tarvex::netclient
