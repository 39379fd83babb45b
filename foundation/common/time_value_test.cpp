/*
 * Checks the calendar arithmetic, the text form, the comparisons and the system clock conversion
 * against fixed values. The table runs each date through FromDate, ToIsoText and ParseIsoText, so
 * an error in one direction is not hidden by the same error in the other. The remaining tests
 * cover refused input and the ends of the tick range.
 */
#include "foundation/common/time_value.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace tarvex::foundation {
namespace {

TEST(TimeValueTest, CalendarDatesAndTextFormTable) {
  struct Case {
    int year, month, day;
    int64_t extraTicks;
    const char* text;
  };
  // The rows include both ends of the range, a leap day in a century year divisible by 400, and a
  // single tick, which shows only in the seventh fraction digit.
  const Case cases[] = {
      {1, 1, 1, 0, "0001-01-01T00:00:00.0000000Z"},
      {1901, 1, 1, 0, "1901-01-01T00:00:00.0000000Z"},
      {1970, 1, 1, 0, "1970-01-01T00:00:00.0000000Z"},
      {2000, 2, 29, 1, "2000-02-29T00:00:00.0000001Z"},
      {2026, 12, 17, (3 * 3600 + 4 * 60 + 5) * TimeValue::kTicksPerSecond + 1234567,
       "2026-12-17T03:04:05.1234567Z"},
      {9999, 12, 31, 86400 * TimeValue::kTicksPerSecond - 1, "9999-12-31T23:59:59.9999999Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The kind stays Unspecified here, yet the parsed Utc value compares equal because only ticks
    // count.
    const TimeValue value(TimeValue::FromDate(c.year, c.month, c.day).Ticks() + c.extraTicks);
    EXPECT_EQ(value.ToIsoText(), c.text);
    EXPECT_EQ(TimeValue::ParseIsoText(c.text), value);
    EXPECT_EQ(TimeValue::ParseIsoText(c.text).Kind(), TimeKind::Utc);
  }
  EXPECT_EQ(TimeValue::FromDate(1970, 1, 1).Ticks(), TimeValue::kUnixEpochTicks);
  EXPECT_EQ(TimeValue::FromDate(9999, 12, 31).Ticks() + 86400 * TimeValue::kTicksPerSecond - 1,
            TimeValue::kMaxTicks);
}

TEST(TimeValueTest, RejectsMalformedTextsAndDates) {
  // The first two texts fail on length, the blank and the final '+' on shape, and the 'x' on
  // reading digits; the others have the right form but an impossible month, day, year or hour.
  for (const char* text : {"", "2026-12-17T03:04:05Z", "2026-12-17 03:04:05.1234567Z", "2026-13-01T00:00:00.0000000Z",
                           "2025-02-29T00:00:00.0000000Z", "0000-01-01T00:00:00.0000000Z",
                           "2026-12-17T24:00:00.0000000Z", "2026-12-17T03:04:05.123456xZ",
                           "2026-12-17T03:04:05.1234567+"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(TimeValue::ParseIsoText(text), std::invalid_argument);
  }
  EXPECT_THROW(TimeValue::FromDate(0, 1, 1), std::out_of_range);
  EXPECT_THROW(TimeValue::FromDate(2023, 2, 29), std::out_of_range);
  EXPECT_THROW(TimeValue(-1).ToIsoText(), std::out_of_range);
  EXPECT_THROW(TimeValue(TimeValue::kMaxTicks + 1).ToIsoText(), std::out_of_range);
}

TEST(TimeValueTest, EqualityIgnoresKind) {
  EXPECT_EQ(TimeValue(5, TimeKind::Utc), TimeValue(5, TimeKind::Local));
  EXPECT_LT(TimeValue(4, TimeKind::Utc), TimeValue(5));
}

TEST(TimeValueTest, SystemTimeConversionKeepsMicrosecondsAndNeverOverflows) {
  const TimeValue::SystemTime time{std::chrono::microseconds(1'700'000'000'123'456)};
  const TimeValue value = TimeValue::FromSystemTime(time);
  EXPECT_EQ(value.Ticks(), 1'700'000'000'123'456 * 10 + TimeValue::kUnixEpochTicks);
  EXPECT_EQ(value.ToSystemTime(), time);
  // A stamp from a peer may be anything; the way back divides first.
  EXPECT_EQ(TimeValue(INT64_MAX).ToSystemTime().time_since_epoch().count(),
            INT64_MAX / 10 - TimeValue::kUnixEpochTicks / 10);
  // Subtracting the epoch from INT64_MIN first would overflow; after the division by ten both
  // operands are small enough.
  EXPECT_EQ(TimeValue(INT64_MIN).ToSystemTime().time_since_epoch().count(),
            INT64_MIN / 10 - TimeValue::kUnixEpochTicks / 10);
}

}  // namespace
}  // namespace tarvex::foundation
