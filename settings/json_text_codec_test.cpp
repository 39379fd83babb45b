/*
 * Checks both directions of the byte and time text forms, and that malformed base64 is refused.
 */
#include "settings/json_text_codec.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvex::settings {
namespace {

TEST(JsonTextCodecTest, BytesRoundTripThroughPaddedBase64) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  // The lengths 0 to 4 cover every padding count, and the last row produces both + and /.
  const Case cases[] = {
      {{}, ""},
      {{0x00}, "AA=="},
      {{0xFF, 0xFE}, "//4="},
      {{'a', 'b', 'c'}, "YWJj"},
      {{0xFB, 0xFF, 0xBF, 0x00}, "+/+/AA=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(JsonTextCodec::BytesToText(c.bytes), c.text);
    EXPECT_EQ(JsonTextCodec::TextToBytes(c.text), c.bytes);
  }
}

TEST(JsonTextCodecTest, RejectsTextsOutsideTheStrictForm) {
  // These cover wrong lengths, misplaced or excess padding, white space and a character from
  // outside the alphabet.
  for (const char* text : {"A", "AA=", "A===", "AA=A", "YW Jj", "YWJj\n", "Y-Jj", "=AAA"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(JsonTextCodec::TextToBytes(text), std::invalid_argument);
  }
}

TEST(JsonTextCodecTest, TimeRoundTripsEveryTick) {
  // 123456789 ticks are 12.3456789 seconds, so all seven decimals are in use.
  const foundation::TimeValue value(foundation::TimeValue::FromDate(2026, 12, 17).Ticks() + 123456789);
  const std::string text = JsonTextCodec::FormatDateTime(value);
  EXPECT_EQ(text, "2026-12-17T00:00:12.3456789Z");
  EXPECT_EQ(JsonTextCodec::ParseDateTime(text).Ticks(), value.Ticks());
}

}  // namespace
}  // namespace tarvex::settings
