#pragma once

#include <cstdint>
#include <system_error>

namespace tarvex::transport {

// The Windows Sockets number (10048 address in use, 11001 host not found, ...) of a socket or resolver
// failure reported by the system, so that every transport reports failures in one numbering. An error
// without a counterpart gives -1, the generic socket error.
int32_t SocketErrorNumber(const std::error_code& error);

// Throws SocketException with the number of error and error itself.
[[noreturn]] void ThrowSocketError(const std::error_code& error);

namespace socket_error {
inline constexpr int32_t kGeneric = -1;
inline constexpr int32_t kOperationAborted = 995;
inline constexpr int32_t kAddressInUse = 10048;
inline constexpr int32_t kNetworkDown = 10050;
inline constexpr int32_t kNetworkUnreachable = 10051;
inline constexpr int32_t kConnectionReset = 10054;
inline constexpr int32_t kTimedOut = 10060;
inline constexpr int32_t kConnectionRefused = 10061;
inline constexpr int32_t kHostDown = 10064;
inline constexpr int32_t kHostUnreachable = 10065;
inline constexpr int32_t kSystemNotReady = 10091;
inline constexpr int32_t kHostNotFound = 11001;
inline constexpr int32_t kTryAgain = 11002;
inline constexpr int32_t kNoRecovery = 11003;
inline constexpr int32_t kNoData = 11004;
}  // namespace socket_error

}  // namespace tarvex::transport
