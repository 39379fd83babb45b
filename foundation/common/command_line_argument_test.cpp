/*
 * Checks number parsing at the edges of its range and for text that is not entirely a number.
 */
#include "foundation/common/command_line_argument.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace tarvex::foundation {
namespace {

TEST(ParseNumberTest, TakesOnlyAWholeNumberInsideItsRange) {
  struct Case {
    const char* text;
    bool accepted;
    int32_t expected;
  };
  const Case cases[] = {
      {"0", true, 0},      {"80", true, 80},     {"65535", true, 65535}, {"65536", false, 7},
      {"-1", false, 7},    {"", false, 7},       {"12x", false, 7},      {" 1", false, 7},
      {"+1", false, 7},    {"99999999999", false, 7},
  };
  for (const auto& c : cases) {
    // 7 is a marker that no accepted case expects, so a refused text that still wrote to out would
    // show.
    int32_t out = 7;
    EXPECT_EQ(ParseNumber<int32_t>(c.text, out, 0, 65535), c.accepted) << c.text;
    EXPECT_EQ(out, c.expected) << c.text;  // a refused text leaves the value as it was
  }
}

TEST(ParseNumberTest, DefaultRangeIsTheWholeType) {
  double rate = 0;
  EXPECT_TRUE(ParseNumber(std::string_view("-2.5"), rate));  // the lowest double, not the smallest positive
  EXPECT_EQ(rate, -2.5);
  uint64_t bytes = 0;
  EXPECT_TRUE(ParseNumber(std::string_view("18446744073709551615"), bytes));
  EXPECT_EQ(bytes, UINT64_MAX);
  // One above the largest uint64_t, so the conversion itself reports overflow.
  EXPECT_FALSE(ParseNumber(std::string_view("18446744073709551616"), bytes));
  // The limit is 2^30 = 1073741824; the text is one more, so it converts but fails the range
  // check.
  EXPECT_FALSE(ParseNumber<uint64_t>("1073741825", bytes, 0, uint64_t{1} << 30));
}

}  // namespace
}  // namespace tarvex::foundation
