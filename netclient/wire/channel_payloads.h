#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "netclient/wire/channel_block.h"
#include "netclient/wire/little_endian_reader.h"
#include "netclient/wire/little_endian_writer.h"

// The payloads of the stream channel's messages (the bytes after a frame's 16-byte header), each read from a
// LittleEndianReader at the payload's start and written to a LittleEndianWriter. Integers are little-endian;
// i32 is signed 32-bit, u16 unsigned 16-bit, bytes(n) n raw bytes.
//
// Every length and count a peer sends is checked before it is used: a negative length, one that runs past
// the payload, a count that the remaining bytes cannot hold, or a length field that disagrees with what it
// describes is refused with ResultCodeException 0xC004C01A, so no value from a peer sizes an allocation
// beyond the payload it came in. A greeting's version pair out of range is refused with 0xC004C002.
namespace tarvex::netclient {

// Shared building blocks.
struct VersionPair {
  int32_t A = 0;
  int32_t B = 0;
  // Refuses unless A <= 11 and B >= 3, both compared unsigned.
  static VersionPair Read(LittleEndianReader& reader);
};

// u16 marker 0xF201, u16 count, count ChannelBlocks.
struct BlockList {
  static constexpr uint16_t kMarker = 0xF201;
  static std::vector<ChannelBlock> Read(LittleEndianReader& reader);
  static void Write(LittleEndianWriter& writer, const std::vector<ChannelBlock>& blocks);
};

// N byte arrays: N i32 lengths, then the arrays in order. Length() = the sum + 4N.
template <size_t N>
struct ByteBlocks {
  std::array<std::vector<uint8_t>, N> Items;
  int32_t Length() const;
  static ByteBlocks Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
  friend bool operator==(const ByteBlocks&, const ByteBlocks&) = default;
};
using ByteBlock4 = ByteBlocks<4>;
using ByteBlock2 = ByteBlocks<2>;

// Reads an i32 length and checks it against what is left; the checked length.
size_t ReadCheckedLength(LittleEndianReader& reader);
// Reads exactly count bytes, refusing (0xC004C01A) a count past the data.
std::vector<uint8_t> ReadCheckedBytes(LittleEndianReader& reader, size_t count);

// 201: version pair; i32 (not used); block list.
struct ChannelMsg201 {
  int32_t A = 0;
  int32_t B = 0;
  std::vector<ChannelBlock> Blocks;
  static ChannelMsg201 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 601: version pair; i32 n; i32 (not used); bytes(n): the text (ISO-8859-1) and its terminator; block list.
struct ChannelMsg601 {
  int32_t A = 0;
  int32_t B = 0;
  std::string Text;  // UTF-8 in memory
  std::vector<ChannelBlock> Blocks;
  static ChannelMsg601 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 701: version pair; i32 n; bytes(n) holding a property list: tag 1 the name (required); with the handler
// login marker in the name, tag 2 (required) the detail; with the alternative login marker, tags 5..11 the
// named properties (ChannelTexts::kPropertyNames).
struct ChannelMsg701 {
  int32_t A = 0;
  int32_t B = 0;
  std::string Name;
  std::optional<std::string> Detail;
  std::map<std::string, std::string> Properties;
  static ChannelMsg701 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 202 (received), 102 (sent): i32 n; bytes(n).
struct ChannelBytes {
  std::vector<uint8_t> Data;
  static ChannelBytes Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 403: i32 p; i32 (not used); i32 q; bytes(p); ByteBlock4; bytes(q). Signature is the frame's signature,
// set by the dispatcher, never read from the payload.
struct ChannelMsg403 {
  std::vector<uint8_t> First;
  ByteBlock4 Keys;
  std::vector<uint8_t> Third;
  std::vector<uint8_t> Payload;
  std::vector<uint8_t> Signature;
  static ChannelMsg403 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 101: i32 P1, P2, P3 (the platform's three sizes); i32 block length; i32 token length; one ChannelBlock
// (Id, Name, 0, 0x8000, 0); bytes(token length).
struct ChannelMsg101 {
  static constexpr int32_t kLoginId = 535351;
  int32_t P1 = 0;
  int32_t P2 = 0;
  int32_t P3 = 0;
  int32_t Id = kLoginId;
  std::string Name;
  std::vector<uint8_t> Token;
  static ChannelMsg101 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 208, 105 (ChannelCode), 405, 410, 721/107/108: one i32.
struct ChannelValue {
  int32_t Value = 0;
  static ChannelValue Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};
using ChannelCode = ChannelValue;
using ChannelMsg405 = ChannelValue;
using ChannelMsg410 = ChannelValue;
using ChannelMsg721 = ChannelValue;

// 720: three i32.
struct ChannelMsg720 {
  int32_t First = 11;
  int32_t Second = 11;
  int32_t Third = 0;
  static ChannelMsg720 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 409: i32 A; i32 B; i32 length of Keys; i32 text byte count c (even); i32 Flags; ByteBlock4; c bytes of
// UTF-16LE text. Text as read holds c characters: the c/2 characters of the text, then c/2 zeros.
struct ChannelMsg409 {
  ByteBlock4 Keys;
  std::u16string Text;
  int32_t A = 0;
  int32_t B = 0;
  int32_t Flags = 0;
  static ChannelMsg409 Read(LittleEndianReader& reader);
  // Writes the text's characters (without the zero padding a read adds).
  void Write(LittleEndianWriter& writer) const;
  // The text up to its first zero character.
  std::u16string TextWithoutPadding() const;
};

// 306: i32 FirstLength; i32 SecondLength; i32 third; u16 Value; First; Second. The two lengths must be the
// blocks' lengths.
struct ChannelMsg306 {
  ByteBlock2 First;
  ByteBlock2 Second;
  int32_t Third = 0;
  uint16_t Value = 0;
  static ChannelMsg306 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 303: i32 length of Keys; i32 0; u16 Value; ByteBlock2.
struct ChannelMsg303 {
  ByteBlock2 Keys;
  uint16_t Value = 0;
  static ChannelMsg303 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// 702: i32 n; bytes(n) holding a property list: tag 3 the first text, 4 the second, 12 the third.
struct ChannelMsg702 {
  std::string First;
  std::string Second;
  std::string Third;
  static ChannelMsg702 Read(LittleEndianReader& reader);
  void Write(LittleEndianWriter& writer) const;
};

// The bytes of a payload written by its Write.
template <class Payload>
std::vector<uint8_t> EncodePayload(const Payload& payload) {
  LittleEndianWriter writer;
  payload.Write(writer);
  return writer.Take();
}

}  // namespace tarvex::netclient
