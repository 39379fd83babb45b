/*
 * Turns calendar dates, system clock times and one fixed ISO text form into 100 ns ticks and back.
 * Dates and texts go through a day count since 0001-01-01, multiplied by the ticks of a day;
 * formatting splits the ticks the opposite way. The day arithmetic checks nothing and relies on
 * non-negative input, so the public members test their ranges before they call it.
 */
#include "foundation/common/time_value.h"

#include <stdexcept>

namespace tarvex::foundation {
namespace {

constexpr int64_t kTicksPerDay = 86400 * TimeValue::kTicksPerSecond;

// Days since 0001-01-01 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Years are counted from 1 March, so that the leap day comes last and shifts no other month.
  // January and February belong to the year before: 0001-01-01 becomes year 0, day 306.
  y -= m <= 2;
  const int64_t era = y / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before it: March 0, April
  // 31, January 306.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // era * 146097 + doe counts from 0000-03-01; 0001-01-01 is day 306 of that count.
  return era * 146097 + doe - 306;
}

void CivilFromDays(int64_t days, int64_t& y, int& m, int& d) {
  const int64_t z = days + 306;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  // Takes the leap days out before dividing by 365. The last term matters on the final day of an
  // era: doe 146096 gives 145999 / 365 = 399, where 146000 would give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = yoe + era * 400 + (m <= 2);
}

// The month must be 1 to 12, since it indexes the table; callers test it earlier in the same
// condition.
int DaysInMonth(int64_t y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

bool ReadDigits(std::string_view text, size_t at, size_t count, int64_t& value) {
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Fills from the right and pads with zeros: 5 in two places gives "05". Digits beyond count would
// be dropped.
void PutDigits(std::string& out, int64_t value, int count) {
  std::string digits(static_cast<size_t>(count), '0');
  for (int i = count - 1; i >= 0; --i) {
    digits[static_cast<size_t>(i)] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out += digits;
}

}  // namespace

TimeValue TimeValue::FromDate(int year, int month, int day, TimeKind kind) {
  if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw std::out_of_range("the date lies outside 0001-01-01..9999-12-31");
  return TimeValue(DaysFromCivil(year, month, day) * kTicksPerDay, kind);
}

TimeValue TimeValue::FromSystemTime(SystemTime time) {
  return TimeValue(time.time_since_epoch().count() * 10 + kUnixEpochTicks, TimeKind::Utc);
}

TimeValue::SystemTime TimeValue::ToSystemTime() const {
  return SystemTime(std::chrono::microseconds(ticks_ / 10 - kUnixEpochTicks / 10));
}

std::string TimeValue::ToIsoText() const {
  if (ticks_ < 0 || ticks_ > kMaxTicks) throw std::out_of_range("the time lies outside years 1..9999");
  int64_t year = 0;
  int month = 0;
  int day = 0;
  CivilFromDays(ticks_ / kTicksPerDay, year, month, day);
  const int64_t inDay = ticks_ % kTicksPerDay;
  const int64_t seconds = inDay / kTicksPerSecond;
  std::string out;
  out.reserve(28);
  PutDigits(out, year, 4);
  out += '-';
  PutDigits(out, month, 2);
  out += '-';
  PutDigits(out, day, 2);
  out += 'T';
  PutDigits(out, seconds / 3600, 2);
  out += ':';
  // For 11045 seconds: 11045 / 3600 = 3 hours, 184 % 60 = 4 minutes and 5 seconds, so 03:04:05.
  PutDigits(out, seconds / 60 % 60, 2);
  out += ':';
  PutDigits(out, seconds % 60, 2);
  out += '.';
  PutDigits(out, inDay % kTicksPerSecond, 7);
  out += 'Z';
  return out;
}

TimeValue TimeValue::ParseIsoText(std::string_view text) {
  // yyyy-MM-ddTHH:mm:ss.fffffffZ
  static constexpr std::string_view kShape = "dddd-dd-ddTdd:dd:dd.dddddddZ";
  auto fail = [] { throw std::invalid_argument("not a time text of the form yyyy-MM-ddTHH:mm:ss.fffffffZ"); };
  // The length comes first because the loop below and ReadDigits index the text without checking
  // its bounds.
  if (text.size() != kShape.size()) fail();
  for (size_t i = 0; i < kShape.size(); ++i) {
    if (kShape[i] != 'd' && text[i] != kShape[i]) fail();
  }
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
  if (!ReadDigits(text, 0, 4, year) || !ReadDigits(text, 5, 2, month) || !ReadDigits(text, 8, 2, day) ||
      !ReadDigits(text, 11, 2, hour) || !ReadDigits(text, 14, 2, minute) || !ReadDigits(text, 17, 2, second) ||
      !ReadDigits(text, 20, 7, fraction))
    fail();
  if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, static_cast<int>(month)) ||
      hour > 23 || minute > 59 || second > 59)
    fail();
  const int64_t ticks = DaysFromCivil(year, month, day) * kTicksPerDay +
                        (hour * 3600 + minute * 60 + second) * kTicksPerSecond + fraction;
  return TimeValue(ticks, TimeKind::Utc);
}

}  // namespace tarvex::foundation
