#pragma once

#include <cstdint>

namespace tarvex::platform {

// Status values of the media layers (pixel and sample buffers, frame sources, compression). Zero is success;
// failures are negative, in the ranges the callers already know from the platform they stand in for.
namespace media_status {
inline constexpr int32_t kOk = 0;
inline constexpr int32_t kInvalidArgument = -12780;
inline constexpr int32_t kAllocationFailed = -12786;
inline constexpr int32_t kOutOfRange = -12783;
inline constexpr int32_t kUnbalancedUnlock = -6689;
inline constexpr int32_t kEndOfData = -12785;
inline constexpr int32_t kBadData = -12784;
inline constexpr int32_t kNotAvailable = -12782;
inline constexpr int32_t kPropertyNotSupported = -12900;
inline constexpr int32_t kParameterError = -12902;
// The compression session is no longer valid: drop it and create a new one.
inline constexpr int32_t kInvalidSession = -12903;
inline constexpr int32_t kEncoderFailed = -12911;
}  // namespace media_status

}  // namespace tarvex::platform
