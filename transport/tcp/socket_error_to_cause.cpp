/*
 * A stateless switch folds socket error numbers into a few cause codes.
 */
#include "transport/tcp/socket_error_to_cause.h"

#include "foundation/errors/cause_code.h"
#include "foundation/errors/result_code.h"

namespace tarvex::transport {

int32_t SocketErrorToCause(int32_t socketError) {
  using foundation::CauseCode;
  switch (socketError) {
    case 10048:
      return CauseCode::kAddressInUse;
    case 10050:
    case 10051:
    // A time-out counts as unreachable, so an expired ConnectWatchdog (10060) yields
    // kNetworkUnreachable.
    case 10060:
    case 10064:
    case 10065:
    case 10091:
      return CauseCode::kNetworkUnreachable;
    case 10061:
      return CauseCode::kConnectionRefused;
    case 11001:
    case 11002:
    case 11004:
      return CauseCode::kHostNotFound;
    default:
      // Zero lands here too, so call this only once an error is known.
      return foundation::ResultCode::kFailure;
  }
}

}  // namespace tarvex::transport
