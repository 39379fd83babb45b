#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace tarvex::transport {

// XOR masking of WebSocket payload (RFC 6455 section 5.3), in place. Byte i of `bytes` is xor-ed with
// mask[(i + phase) % 4]; returns the phase for the byte that follows. Works a machine word at a time.
class FrameMask {
 public:
  static int32_t Apply(std::span<uint8_t> bytes, const std::array<uint8_t, 4>& mask, int32_t phase);
  // The same, reading `from` and writing the masked bytes to `to` (at least from.size() bytes) in one pass.
  // `to` may be `from` itself or lie before it within the same buffer (payload moved towards the front).
  static int32_t Copy(std::span<const uint8_t> from, uint8_t* to, const std::array<uint8_t, 4>& mask,
                      int32_t phase);
};

}  // namespace tarvex::transport
