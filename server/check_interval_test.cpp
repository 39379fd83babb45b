/*
 * Checks through a table which stored texts change the check interval and which fall back to the
 * default, with Valid telling an absent text from a malformed one.
 */
#include "server/check_interval.h"

#include <gtest/gtest.h>

namespace tarvex::server {
namespace {

TEST(CheckIntervalTest, OnlyANonNegativeDecimalReplacesTheDefault) {
  struct Case {
    std::optional<std::string> text;
    int32_t milliseconds;
    bool valid;
  };
  // 2147483647 is the largest int32_t, so the text one higher overflows and is refused.
  const Case cases[] = {
      {std::nullopt, 43200000, true}, {"", 43200000, true},       {"0", 0, true},
      {"60000", 60000, true},         {"+15", 15, true},          {"abc", 43200000, false},
      {"-5", 43200000, false},        {"12x", 43200000, false},   {" 12", 43200000, false},
      {"2147483648", 43200000, false}, {"2147483647", 2147483647, true}, {"+", 43200000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.value_or("(absent)"));
    const auto interval = CheckInterval::Parse(c.text);
    EXPECT_EQ(interval.Milliseconds, c.milliseconds);
    EXPECT_EQ(interval.Valid, c.valid);
  }
  // A refused text takes the caller's fallback, not kDefault.
  EXPECT_EQ(CheckInterval::Parse("x", 500).Milliseconds, 500);
}

}  // namespace
}  // namespace tarvex::server
