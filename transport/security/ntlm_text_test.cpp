/*
 * Checks the text conversions against hex written out by hand. One table drives the three encoders
 * under test over plain, accented, supplementary and malformed input, and a separate test covers
 * decoding.
 */
#include "transport/security/ntlm_text.h"

#include <gtest/gtest.h>

#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::ToHex;

// The input is raw UTF-8; the other three fields are the expected output bytes in hex.
struct TextCase {
  const char* utf8;
  const char* utf16;
  const char* utf16Upper;
  const char* oemUpper;
};

class NtlmTextTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(NtlmTextTest, EncodesAndUppercases) {
  const TextCase& c = GetParam();
  EXPECT_EQ(ToHex(NtlmText::Utf16Le(c.utf8)), c.utf16);
  EXPECT_EQ(ToHex(NtlmText::Utf16LeUpper(c.utf8)), c.utf16Upper);
  EXPECT_EQ(ToHex(NtlmText::OemUpper(c.utf8)), c.oemUpper);
}

// The "a\xff" literal is split before "b" because a hex escape would otherwise swallow the b as
// another digit. The cut and overlong sequences each give a single replacement, not one per byte.
INSTANTIATE_TEST_SUITE_P(
    Texts, NtlmTextTest,
    ::testing::Values(TextCase{"", "", "", ""},
                      TextCase{"User", "5500730065007200", "5500530045005200", "55534552"},
                      TextCase{"\xc3\xa9t\xc3\xa9", "e9007400e900", "c9005400c900", "3f543f"},  // été
                      TextCase{"\xcf\x80", "c003", "a003", "3f"},                               // π
                      TextCase{"\xc3\x9f", "df00", "df00", "3f"},                  // ß has no single capital
                      TextCase{"\xf0\x9f\x94\x91", "3dd811dd", "3dd811dd", "3f"},  // U+1F511, a pair
                      TextCase{"a\xff"
                               "b",
                               "6100fdff6200", "4100fdff4200", "413f42"},  // invalid byte
                      TextCase{"\xe2\x82", "fdff", "fdff", "3f"},          // cut sequence
                      TextCase{"\xc0\xaf", "fdff", "fdff", "3f"}));        // overlong '/'

TEST(NtlmTextDecodeTest, DecodesPeerTexts) {
  const std::vector<uint8_t> pair = {0x3d, 0xd8, 0x11, 0xdd, 'A', 0};
  EXPECT_EQ(NtlmText::FromUtf16Le(pair),
            "\xf0\x9f\x94\x91"
            "A");
  // D800 has no low half after it, so it becomes U+FFFD (EF BF BD), and the 'A' that follows must
  // survive.
  const std::vector<uint8_t> lone = {0x00, 0xd8, 'A', 0};
  EXPECT_EQ(NtlmText::FromUtf16Le(lone),
            "\xef\xbf\xbd"
            "A");
  // A high byte is not looked up in any code page; 0xE9 simply becomes '?'.
  const std::vector<uint8_t> oem = {'A', 0xe9};
  EXPECT_EQ(NtlmText::FromOem(oem), "A?");
}

}  // namespace
}  // namespace tarvex::transport
