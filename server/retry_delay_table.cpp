/*
 * Turns a cause code and a failure count into a pause in milliseconds, with the arithmetic done
 * unsigned until the final cast.
 */
#include "server/retry_delay_table.h"

#include <algorithm>
#include <limits>

namespace tarvex::server {

namespace {

// Switches on the unsigned form because the labels lie above INT32_MAX.
uint32_t CodeKind(int32_t code, const RetryDelayTable& table) {
  switch (static_cast<uint32_t>(code)) {
    case 0xC004C00Au:
    case 0xC004C01Cu:
    case 0xC004C055u:
    case 0xC004C056u:
    case 0xC004C065u:
      return table.MediumDelay;
    case 0xC004C009u:
    case 0xC004C024u:
    case 0xC004C047u:
    case 0xC004C048u:
      return table.LongDelay;
    case 0xC004C04Eu:
      return table.BusyDelay;
    default:
      return table.DefaultDelay;
  }
}

}  // namespace

int32_t RetryDelayTable::Delay(int32_t code, int32_t attempts) const {
  const uint32_t count = static_cast<uint32_t>(attempts);
  const uint32_t floor = count < 10 ? FirstFloor : count < 20 ? SecondFloor : ThirdFloor;
  // Example: 0xC004C04E gives 240250, which beats the floor of 60000 at 0 attempts but loses to
  // 300000 at 10.
  const uint32_t delay = std::max(CodeKind(code, *this), floor);
  // Without the cap, a configured value above INT32_MAX would come out negative.
  return static_cast<int32_t>(std::min<uint32_t>(delay, std::numeric_limits<int32_t>::max()));
}

}  // namespace tarvex::server
