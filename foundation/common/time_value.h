#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex::foundation {

// What a time value's clock reading means: not said, UTC, or the local zone's time.
enum class TimeKind : uint8_t { Unspecified = 0, Utc = 1, Local = 2 };

// A date and time as 100 ns ticks since 0001-01-01T00:00:00 with its kind. Tick 0 is the zero value (the
// minimum, "never"). Equality and order compare the ticks only; the kind is carried, never compared.
// Any tick count may be held (a peer's stamp is kept as read); the calendar members need the range of
// years 1 to 9999 (0 to kMaxTicks) and throw std::out_of_range outside it.
class TimeValue {
 public:
  using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

  static constexpr int64_t kTicksPerSecond = 10'000'000;
  // 100 ns ticks from 0001-01-01 to 1970-01-01.
  static constexpr int64_t kUnixEpochTicks = 621'355'968'000'000'000;
  // The last tick of 9999-12-31.
  static constexpr int64_t kMaxTicks = 3'155'378'975'999'999'999;

  constexpr TimeValue() = default;
  constexpr explicit TimeValue(int64_t ticks, TimeKind kind = TimeKind::Unspecified)
      : ticks_(ticks), kind_(kind) {}

  // Midnight of the calendar date; throws std::out_of_range for a date outside 0001-01-01..9999-12-31.
  static TimeValue FromDate(int year, int month, int day, TimeKind kind = TimeKind::Unspecified);

  // Conversion from and to the system clock: ticks = microseconds since 1970 times ten plus the epoch.
  // The way back divides before it subtracts, so no tick count can overflow.
  static TimeValue FromSystemTime(SystemTime time);
  SystemTime ToSystemTime() const;

  // The one text form: "yyyy-MM-ddTHH:mm:ss.fffffffZ", seven fraction digits so every tick round-trips.
  // Format throws std::out_of_range outside 0..kMaxTicks. Parse accepts exactly that form (the kind
  // becomes Utc) and throws std::invalid_argument for anything else.
  std::string ToIsoText() const;
  static TimeValue ParseIsoText(std::string_view text);

  constexpr int64_t Ticks() const { return ticks_; }
  constexpr TimeKind Kind() const { return kind_; }

  friend constexpr bool operator==(TimeValue a, TimeValue b) { return a.ticks_ == b.ticks_; }
  friend constexpr auto operator<=>(TimeValue a, TimeValue b) { return a.ticks_ <=> b.ticks_; }

 private:
  int64_t ticks_ = 0;
  TimeKind kind_ = TimeKind::Unspecified;
};

}  // namespace tarvex::foundation
