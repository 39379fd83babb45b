#pragma once

#include <cstdint>

namespace tarvex::server {

// The pause before the next attempt of an entry after a failure: the larger (unsigned) of a delay chosen by
// the failure's cause code and a floor chosen by the entry's failures in a row (read as unsigned, so a
// negative count reads as many). The values are members so that tests can run the manager on short times.
struct RetryDelayTable {
  uint32_t LongDelay = 3600000;    // the peer refused the identity or the account: hours, not minutes
  uint32_t MediumDelay = 900000;   // refusals that an administrator must clear
  uint32_t BusyDelay = 240250;     // the peer is busy
  uint32_t DefaultDelay = 60000;
  uint32_t FirstFloor = 60000;     // below 10 failures in a row
  uint32_t SecondFloor = 300000;   // 10 to 19
  uint32_t ThirdFloor = 900000;    // 20 and above

  // Milliseconds, at most INT32_MAX.
  int32_t Delay(int32_t code, int32_t attempts) const;
};

}  // namespace tarvex::server
