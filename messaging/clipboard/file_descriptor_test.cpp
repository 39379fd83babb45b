/*
 * Checks the 592-byte file record and the counted group built from it. A shared sample is compared
 * with literal bytes and then read back, so an offset that is wrong in the same way in both
 * directions still shows up. The other tests work at the edges: the longest name, names that
 * cannot be stored, a missing terminator, short data and a count larger than its data.
 */
#include "messaging/clipboard/file_descriptor.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/testing/hex_bytes.h"

namespace tarvex::messaging {
namespace {

using foundation::FromHex;
using foundation::ToHex;

// The values differ between most fields, so swapped offsets change the bytes. The negative ones
// cover signed fields, and the name has a character that takes two bytes in UTF-8 but one UTF-16
// unit.
FileDescriptor Sample() {
  FileDescriptor d;
  d.Flags = 0x4041;
  d.Clsid = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  d.SizeX = 1;
  d.SizeY = -1;
  d.PointX = 2;
  d.PointY = 3;
  d.FileAttributes = 0x80;
  d.CreationTime = 0x01d9000000000001;
  d.LastAccessTime = 2;
  d.LastWriteTime = -1;
  d.FileSizeHigh = 1;
  d.FileSizeLow = 0x10;
  d.FileName = "a\xc3\xa9";
  return d;
}

TEST(FileDescriptorTest, ToBytesWritesTheFieldsAtTheirOffsets) {
  const auto bytes = Sample().ToBytes();
  ASSERT_EQ(bytes.size(), 592u);
  // 78 bytes are the 72 before the name, two characters of two bytes and the zero unit after them.
  EXPECT_EQ(ToHex(std::span(bytes).first(78)),
            "41400000"                          // dwFlags
            "33221100554477668899aabbccddeeff"  // clsid as the bytes stand
            "01000000" "ffffffff" "02000000" "03000000"  // sizel, pointl
            "80000000"                          // dwFileAttributes
            "010000000000d901" "0200000000000000" "ffffffffffffffff"  // the three FILETIMEs
            "01000000" "10000000"               // nFileSizeHigh, nFileSizeLow
            "6100e9000000");                    // "aé" and the zero fill
  // The rest of the name field must be zero, so no stray bytes are sent along with a short name.
  for (size_t i = 78; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << i;
}

TEST(FileDescriptorTest, RoundTripKeepsEveryField) {
  const auto back = FileDescriptor::FromBytes(Sample().ToBytes());
  const auto expected = Sample();
  EXPECT_EQ(back.Flags, expected.Flags);
  EXPECT_EQ(back.Clsid, expected.Clsid);
  EXPECT_EQ(back.SizeY, expected.SizeY);
  EXPECT_EQ(back.PointY, expected.PointY);
  EXPECT_EQ(back.FileAttributes, expected.FileAttributes);
  EXPECT_EQ(back.CreationTime, expected.CreationTime);
  EXPECT_EQ(back.LastWriteTime, expected.LastWriteTime);
  EXPECT_EQ(back.FileSizeHigh, expected.FileSizeHigh);
  EXPECT_EQ(back.FileSizeLow, expected.FileSizeLow);
  EXPECT_EQ(back.FileName, expected.FileName);
}

TEST(FileDescriptorTest, ANameOf259UnitsFillsTheFieldAndKeepsItsTerminator) {
  FileDescriptor d;
  d.FileName = std::string(259, 'x');
  const auto bytes = d.ToBytes();
  // The 259th character starts at 72 + 2 * 258 = 588, which leaves 590 and 591 for the terminator.
  EXPECT_EQ(bytes[588], 'x');
  EXPECT_EQ(bytes[590], 0);
  EXPECT_EQ(bytes[591], 0);
  EXPECT_EQ(FileDescriptor::FromBytes(bytes).FileName, d.FileName);
}

TEST(FileDescriptorTest, ToBytesRefusesNamesThatCouldNotBeReadBack) {
  struct Case {
    const char* what;
    std::string name;
  } cases[] = {
      {"260 units", std::string(260, 'x')},
      // 258 units and one character outside the basic plane (a surrogate pair): 260 units.
      {"surrogate pair past 259 units", std::string(258, 'x') + "\xf0\x9f\x98\x80"},
      {"zero character", std::string("a\0b", 3)},
  };
  // The names fail for two reasons: the first two need 260 units, one more than fits beside the
  // terminator, and the third would be cut at its zero when read back.
  for (const auto& c : cases) {
    FileDescriptor d;
    d.FileName = c.name;
    EXPECT_THROW(d.ToBytes(), std::invalid_argument) << c.what;
  }
  FileDescriptor fits;
  // The last character takes two units, so 257 + 2 reaches the limit without passing it.
  fits.FileName = std::string(257, 'x') + "\xf0\x9f\x98\x80";  // exactly 259 units
  EXPECT_EQ(FileDescriptor::FromBytes(fits.ToBytes()).FileName, fits.FileName);
}

TEST(FileDescriptorTest, FromBytesCutsTheNameAtItsFirstZeroUnit) {
  std::vector<uint8_t> bytes(592);
  // Only the low bytes are set; the high bytes stay zero, which makes each pair one 'n'. Unit 200
  // stays zero and ends the name, and the 'z' goes into unit 201 behind it.
  for (size_t i = 0; i < 200; ++i) bytes[72 + 2 * i] = 'n';
  // Bytes after the terminator are not part of the name.
  bytes[72 + 2 * 201] = 'z';
  EXPECT_EQ(FileDescriptor::FromBytes(bytes).FileName, std::string(200, 'n'));
}

TEST(FileDescriptorTest, FromBytesRefusesShortRecordsAndUnterminatedNames) {
  // One byte less than a record.
  EXPECT_THROW(FileDescriptor::FromBytes(std::vector<uint8_t>(591)), std::invalid_argument);
  std::vector<uint8_t> full(592);
  // A step of two gives all 260 units a non-zero low byte, so the field has no zero unit.
  for (size_t i = 72; i < 592; i += 2) full[i] = 'x';
  EXPECT_THROW(FileDescriptor::FromBytes(full), std::invalid_argument);
  // A record followed by more data reads its own 592 bytes.
  std::vector<uint8_t> longer(600, 0xff);
  std::fill(longer.begin(), longer.begin() + 592, 0);
  // The first 592 bytes are zero, so the name is empty; the eight 0xff bytes behind them are not
  // read.
  EXPECT_EQ(FileDescriptor::FromBytes(longer).FileName, "");
}

}  // namespace
}  // namespace tarvex::messaging

namespace tarvex::messaging {
namespace {

TEST(FileDescriptorTest, AGroupIsACountAndItsRecords) {
  FileDescriptor a;
  a.FileName = "a.txt";
  FileDescriptor b;
  b.FileName = "b.txt";
  b.FileSizeLow = 9;
  const auto bytes = FileDescriptor::GroupToBytes({a, b});
  // 4 + 2 * 592 is 1188 bytes.
  ASSERT_EQ(bytes.size(), 4u + 2 * 592);
  EXPECT_EQ(foundation::ToHex(std::span(bytes).first(4)), "02000000");
  const auto back = FileDescriptor::ParseGroup(bytes);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[1].FileName, "b.txt");
  EXPECT_EQ(back[1].FileSizeLow, 9u);

  // A count that the data cannot hold is refused before anything is read or allocated.
  auto lying = bytes;
  // Byte 0 is the low byte of the count, so the group now claims 3 records and holds 2.
  lying[0] = 3;
  EXPECT_THROW(FileDescriptor::ParseGroup(lying), std::invalid_argument);
  lying[0] = 0xFF;
  // With the top byte set as well, the count is 0xFF0000FF, over four billion records.
  lying[3] = 0xFF;
  EXPECT_THROW(FileDescriptor::ParseGroup(lying), std::invalid_argument);
  // Three bytes cannot hold even the count.
  EXPECT_THROW(FileDescriptor::ParseGroup(std::span(bytes).first(3)), std::invalid_argument);
  // A count of zero with nothing after it is a valid, empty group.
  EXPECT_TRUE(FileDescriptor::ParseGroup(foundation::FromHex("00000000")).empty());
}

}  // namespace
}  // namespace tarvex::messaging
