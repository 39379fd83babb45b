/*
 * Runs one table of texts through decoding, encoding and a second decoding, so that both
 * directions are held to the same repair of ill-formed UTF-8. Inputs and expected texts are
 * written as raw bytes, which a helper turns into the byte vectors that the encoder and decoder
 * exchange. A separate table covers decoding that ends at a zero byte.
 */
#include "foundation/common/shared_text_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarvex::foundation {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;
};

// U+FFFD as UTF-8.
const std::string kFffd = "\xEF\xBF\xBD";

// One replacement stands for the longest prefix that could still begin a character. E2 82 could go
// on to E2 82 AC, so the cut pair gives one U+FFFD; E0 must be followed by A0 to BF, so in E0 80
// AF each byte is replaced alone, which gives three.
const TextCase kTextCases[] = {
    {"Empty", "", ""},
    {"Ascii", "C:\\path\\name", "C:\\path\\name"},
    {"EmbeddedZeroKept", std::string("a\0b", 3), std::string("a\0b", 3)},
    {"TwoByte", "\xC3\xA9", "\xC3\xA9"},
    {"ThreeByte", "\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"FourByte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
    {"HighestScalar", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    {"LoneContinuation", "a\x80z", "a" + kFffd + "z"},
    {"InvalidLeadFF", "\xFF", kFffd},
    {"OverlongSlash", "\xC0\xAF", kFffd + kFffd},
    {"OverlongThreeByte", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
    {"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
    {"AboveMaximum", "\xF4\x90\x80\x80", kFffd + kFffd + kFffd + kFffd},
    {"CutAtEndIsOneReplacement", "ab\xE2\x82", "ab" + kFffd},
    {"CutBeforeAscii",
     "\xE2\x82"
     "A",
     kFffd + "A"},
    {"CutFourByteThenValid", "\xF0\x9F\x98\xC3\xA9", kFffd + "\xC3\xA9"},
};

class SharedTextEncodingTest : public testing::TestWithParam<TextCase> {};

TEST_P(SharedTextEncodingTest, DecodeGivesWellFormedText) {
  const auto& c = GetParam();
  EXPECT_EQ(SharedTextEncoding::Decode(Bytes(c.input)), c.expected);
}

TEST_P(SharedTextEncodingTest, EncodeGivesWellFormedBytes) {
  const auto& c = GetParam();
  EXPECT_EQ(SharedTextEncoding::Encode(c.input), Bytes(c.expected));
}

// U+FFFD is itself well-formed, so text repaired once must come through unchanged.
TEST_P(SharedTextEncodingTest, OutputIsStableUnderASecondPass) {
  const auto& c = GetParam();
  const auto once = SharedTextEncoding::Decode(Bytes(c.input));
  EXPECT_EQ(SharedTextEncoding::Decode(Bytes(once)), once);
}

INSTANTIATE_TEST_SUITE_P(Cases, SharedTextEncodingTest, testing::ValuesIn(kTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SharedTextEncodingDecodeUntilZero, StopsAtTheFirstZeroByte) {
  // Lengths are passed because a plain literal would end at its first zero byte. The FF behind the
  // zero must not show up as a replacement.
  const struct {
    std::string input;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"abc", "abc"},
      {std::string("ab\0cd\0", 6), "ab"},
      {std::string("\0ab", 3), ""},
      {std::string("\xC3\xA9\0\xFF", 4), "\xC3\xA9"},
      {std::string("\xE2\x82\0", 3), kFffd},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SharedTextEncoding::DecodeUntilZero(Bytes(c.input)), c.expected)
        << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace tarvex::foundation
