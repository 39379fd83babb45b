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
};

}  // namespace tarvex::transport
