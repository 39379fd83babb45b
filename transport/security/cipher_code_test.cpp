/*
 * Pins the cipher table and its three encodings to literal values: names, key lengths, and the
 * byte form. The expected codes are written as numbers rather than taken from the class constants,
 * so changing a constant fails here.
 */
#include "transport/security/cipher_code.h"

#include <gtest/gtest.h>

namespace tarvex::transport {
namespace {

TEST(CipherCodeTest, TableOfCodesNamesAndKeyLengths) {
  struct Row {
    uint16_t code;
    const char* name;
    int32_t keyLength;
  };
  for (const Row& row : {Row{0x3333, "33", 24}, Row{0x4132, "A2", 16}, Row{0x4133, "A3", 24},
                         Row{0x4134, "A4", 32}, Row{0x5232, "R2", 16}, Row{0x4135, "", 0}, Row{0, "", 0}}) {
    EXPECT_EQ(CipherCode::Name(row.code), row.name) << std::hex << row.code;
    EXPECT_EQ(CipherCode::KeyLength(row.code), row.keyLength) << std::hex << row.code;
  }
}

TEST(CipherCodeTest, ParsesNamesInPairsSkippingUnknownsAndATrailingCharacter) {
  // The pairs are A4, XX and R2, and the last A has no partner.
  EXPECT_EQ(CipherCode::ParseNames("A4XXR2A"), (std::vector<uint16_t>{0x4134, 0x5232}));
  // Pairs keep their letter order: 4A reads as 0x3441, which is not A4.
  EXPECT_EQ(CipherCode::ParseNames("4A"), (std::vector<uint16_t>{}));
  EXPECT_EQ(CipherCode::CodesOfNames("A4XX"), (std::vector<uint16_t>{0x4134, 0x5858}));
}

TEST(CipherCodeTest, BytesAreLowByteFirstAndAnOddByteIsDropped) {
  const std::vector<uint8_t> bytes = {0x34, 0x41, 0x32, 0x52, 0x99};
  EXPECT_EQ(CipherCode::FromBytes(bytes), (std::vector<uint16_t>{0x4134, 0x5232}));
  const std::vector<uint16_t> codes = {0x4134, 0x5232};
  EXPECT_EQ(CipherCode::ToBytes(codes), (std::vector<uint8_t>{0x34, 0x41, 0x32, 0x52}));
  const std::vector<uint16_t> mixed = {0x4134, 0x1234, 0x3333};
  // 0x1234 has no name, so A4 and 33 end up adjacent.
  EXPECT_EQ(CipherCode::NamesOf(mixed), "A433");
}

}  // namespace
}  // namespace tarvex::transport
