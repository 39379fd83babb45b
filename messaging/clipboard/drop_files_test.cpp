/*
 * Checks the dropped-file list against hand-written hex. One test fixes the header bytes that
 * ToBytes writes, a table of layouts checks the names that Parse finds, and two more cover the
 * header fields and input that is too short. A table row pairs a whole data block with the
 * expected names, so a new layout needs just another row.
 */
#include "messaging/clipboard/drop_files.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/testing/hex_bytes.h"

namespace tarvex::messaging {
namespace {

using foundation::FromHex;
using foundation::ToHex;

TEST(DropFilesTest, ToBytesWritesTheFiveHeaderFieldsLittleEndianAndNoNames) {
  DropFiles header;
  header.FilesOffset = 20;
  // A negative value shows the two's complement form: -2 is written as fe ff ff ff.
  header.X = -2;
  header.Y = 0x01020304;
  header.NonClient = 1;
  header.Wide = 1;
  // These names must not appear in the output, which stays at 20 bytes.
  header.Files = {"a.txt", "b.txt"};
  EXPECT_EQ(ToHex(header.ToBytes()), "14000000" "feffffff" "04030201" "01000000" "01000000");
  EXPECT_EQ(DropFiles().ToBytes().size(), 20u);
  EXPECT_EQ(ToHex(DropFiles().ToBytes()).substr(0, 8), "14000000");
}

// The name becomes part of the test's name, so it must be unique and made of letters and digits.
struct ParseCase {
  const char* name;
  const char* hex;  // the whole CF_HDROP data
  std::vector<std::string> files;
};

// Headers: narrow with pFiles 20, and wide (fWide 1) with pFiles 20.
#define NARROW "14000000 00000000 00000000 00000000 00000000"
// These are macros because the compiler joins adjacent string literals, which lets a row append
// its list bytes to a header.
#define WIDE "14000000 00000000 00000000 00000000 01000000"

class DropFilesParseTest : public testing::TestWithParam<ParseCase> {};

TEST_P(DropFilesParseTest, ReadsTheNamesTheHeaderDescribes) {
  const auto parsed = DropFiles::Parse(FromHex(GetParam().hex));
  EXPECT_EQ(parsed.Files, GetParam().files);
}

// The offsets are little-endian too. 0x18 is 24, four bytes past the header, so the ff padding is
// skipped. 0x15 is 21, exactly the data size, which is still accepted and leaves an empty list.
// 0xff is 255 in 23 bytes of data and 4 lies inside the header, so both fall back to 20. In the
// wide rows, 3d d8 is the high surrogate D83D: followed by DE00 it forms one character, followed
// by 'A' it stands alone and is replaced.
INSTANTIATE_TEST_SUITE_P(
    Layouts, DropFilesParseTest,
    testing::Values(
        ParseCase{"NarrowTwoNames", NARROW "61 00 62 00 00", {"a", "b"}},
        ParseCase{"NarrowEmptyList", NARROW "00", {}},
        ParseCase{"NarrowHeaderOnly", NARROW, {}},
        ParseCase{"NarrowLastNameWithoutTerminatorIsNotRead", NARROW "61 00 62 63", {"a"}},
        ParseCase{"NarrowListWithoutEmptyNameEndsAtLastTerminator", NARROW "61 00 62 00", {"a", "b"}},
        ParseCase{"NarrowNamesAreUtf8", NARROW "c3 a9 2e 74 78 74 00 00", {"\xc3\xa9.txt"}},
        ParseCase{"WideTwoNames", WIDE "43 00 3a 00 5c 00 61 00 00 00 e9 00 00 00 00 00", {"C:\\a", "\xc3\xa9"}},
        ParseCase{"WideSurrogatePair", WIDE "3d d8 00 de 00 00 00 00", {"\xf0\x9f\x98\x80"}},
        ParseCase{"WideUnpairedSurrogateReadsAsReplacement", WIDE "3d d8 41 00 00 00 00 00", {"\xef\xbf\xbd" "A"}},
        ParseCase{"WideOddTrailingByteIgnored", WIDE "61 00 00 00 62", {"a"}},
        ParseCase{"WideNameWithoutTerminatorIsNotRead", WIDE "61 00 00 00 62 00", {"a"}},
        // Wide names are not split at the zero high byte of an ASCII character.
        ParseCase{"WideIsNotReadNarrow", WIDE "61 00 62 00 00 00 00 00", {"ab"}},
        // pFiles past the header: names start there, the padding is skipped.
        ParseCase{"OffsetInsideDataIsHonoured",
                  "18000000 00000000 00000000 00000000 00000000 ff ff ff ff 78 00 00", {"x"}},
        ParseCase{"OffsetAtTheEndGivesNoNames", "15000000 00000000 00000000 00000000 00000000 00", {}},
        // An offset beyond the data or into the header cannot be the list: the list follows the header.
        ParseCase{"OffsetBeyondDataFallsBackToHeaderEnd",
                  "ff000000 00000000 00000000 00000000 00000000 79 00 00", {"y"}},
        ParseCase{"OffsetInsideHeaderFallsBackToHeaderEnd",
                  "04000000 00000000 00000000 00000000 00000000 7a 00 00", {"z"}}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(DropFilesTest, ParseReadsTheHeaderFields) {
  // Wide is 2 here: the field keeps the value as read, and any non-zero value selects wide names.
  // The four zero bytes are two zero units, the first of which already ends the list.
  const auto parsed = DropFiles::Parse(FromHex("14000000 feffffff 04030201 01000000 02000000 00 00 00 00"));
  EXPECT_EQ(parsed.FilesOffset, 20u);
  EXPECT_EQ(parsed.X, -2);
  EXPECT_EQ(parsed.Y, 0x01020304);
  EXPECT_EQ(parsed.NonClient, 1);
  EXPECT_EQ(parsed.Wide, 2);
  EXPECT_TRUE(parsed.Files.empty());
}

TEST(DropFilesTest, ParseRefusesDataShorterThanTheHeader) {
  // This is 19 bytes, one short of the header.
  EXPECT_THROW(DropFiles::Parse(FromHex("14000000 00000000 00000000 00000000 000000")), std::invalid_argument);
  EXPECT_THROW(DropFiles::Parse({}), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex::messaging
