#pragma once

#include <cstdint>

namespace tarvex::platform {

// A media time: Value / Timescale seconds. A zero timescale marks an invalid (unspecified) time.
struct MediaTime {
  int64_t Value = 0;
  int32_t Timescale = 0;

  static constexpr MediaTime Invalid() { return {}; }
  constexpr bool IsValid() const { return Timescale > 0; }
  constexpr double Seconds() const { return IsValid() ? static_cast<double>(Value) / Timescale : 0.0; }
  // The time in units of 1/timescale s, truncated toward zero; 0 for an invalid time.
  constexpr int64_t In(int32_t timescale) const {
    if (!IsValid()) return 0;
    if (timescale == Timescale) return Value;
    return static_cast<int64_t>(static_cast<long double>(Value) * timescale / Timescale);
  }
  friend constexpr bool operator==(MediaTime, MediaTime) = default;
};

}  // namespace tarvex::platform
