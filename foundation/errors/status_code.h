#pragma once

#include <cstdint>

namespace tarvex::foundation {

// The areas of the product's own status space (the high 16 bits of a StatusCode).
enum class StatusArea : uint16_t {
  k8A0C = 0x8A0C,
  k8A0D = 0x8A0D,
  k8A0F = 0x8A0F,
};

// A result value of the product's status space: area in the high 16 bits, condition in the low 16 bits.
// Every area has its top bit set, so every StatusCode is a failure. The values themselves belong to the
// subsystems that return them.
class StatusCode {
 public:
  static constexpr int32_t Make(StatusArea area, uint16_t condition) {
    return static_cast<int32_t>((static_cast<uint32_t>(area) << 16) | condition);
  }
  static constexpr uint16_t Area(int32_t code) {
    return static_cast<uint16_t>(static_cast<uint32_t>(code) >> 16);
  }
  static constexpr uint16_t Condition(int32_t code) {
    return static_cast<uint16_t>(static_cast<uint32_t>(code));
  }
};

}  // namespace tarvex::foundation
