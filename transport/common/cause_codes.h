/*
 * Constants only: kNone is zero and every other value is negative, so a test for failure has to
 * compare with kNone and not look for values above zero.
 */
#pragma once

#include <cstdint>

namespace tarvex::transport {

// The cause codes that socket and certificate failures map to.
namespace cause {
inline constexpr int32_t kNone = 0;
// The cast turns the unsigned literal into the negative number with the same bits, here
// -2147467259.
inline constexpr int32_t kFailure = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kNetworkUnreachable = static_cast<int32_t>(0xC004C001);
inline constexpr int32_t kCertificateNotAvailable = static_cast<int32_t>(0xC004C02D);
inline constexpr int32_t kCertificateNameMismatch = static_cast<int32_t>(0xC004C02E);
inline constexpr int32_t kCertificateChainInvalid = static_cast<int32_t>(0xC004C02F);
inline constexpr int32_t kCertificateRejected = static_cast<int32_t>(0xC004C030);
inline constexpr int32_t kConnectionRefused = static_cast<int32_t>(0xC004C04D);
inline constexpr int32_t kAddressInUse = static_cast<int32_t>(0xC004C04E);
inline constexpr int32_t kHostNotFound = static_cast<int32_t>(0xC004C050);
}  // namespace cause

}  // namespace tarvex::transport
