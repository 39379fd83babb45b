#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarvex::messaging {

// The type codes of a call's signature, one byte per parameter, then 0. The low bits name the value type
// (1 Int32, 2 text, 3 byte buffer, 4 Int64); 0x40 marks an output, 0x80 the input buffer.
namespace call_type_code {
inline constexpr uint8_t kEnd = 0;
inline constexpr uint8_t kInt32 = 1;
inline constexpr uint8_t kText = 2;
inline constexpr uint8_t kInt64 = 4;
inline constexpr uint8_t kBuffer = 0x83;
inline constexpr uint8_t kOutInt32 = 0x41;
inline constexpr uint8_t kOutText = 0x42;
inline constexpr uint8_t kOutBuffer = 0x43;  // declarable, but has no reply form
inline constexpr uint8_t kOutInt64 = 0x44;
}  // namespace call_type_code

// One value of a call or a reply: empty for outputs (in a call), inputs (in a reply) and the final 0.
using CallValue = std::variant<std::monostate, int32_t, int64_t, std::string, std::vector<uint8_t>>;

}  // namespace tarvex::messaging
