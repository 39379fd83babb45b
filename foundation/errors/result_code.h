#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tarvex::foundation {

// The signed 32-bit result of operations at component and peer boundaries: 0 or more is success, a negative
// value (top bit set) is failure. Results travel as plain int32_t; this class holds the tests, the standard
// values and the text lookup.
class ResultCode {
 public:
  static constexpr int32_t kOk = 0;
  static constexpr int32_t kNotImplemented = static_cast<int32_t>(0x80004001u);
  static constexpr int32_t kFailure = static_cast<int32_t>(0x80004005u);
  static constexpr int32_t kAccessDenied = static_cast<int32_t>(0x80070005u);
  static constexpr int32_t kInvalidArgument = static_cast<int32_t>(0x80070057u);
  // The result value of an exception that was given no code of its own.
  static constexpr int32_t kExceptionDefault = static_cast<int32_t>(0x80131500u);

  static constexpr bool Succeeded(int32_t code) { return code >= 0; }
  static constexpr bool Failed(int32_t code) { return code < 0; }

  // The catalogue text of the code in the calling thread's user-interface culture, or none when the catalogue
  // has no text for it. The catalogue's culture override is deliberately not consulted. The text is static
  // and stays valid for the life of the process.
  static std::optional<std::string_view> GetMessage(int32_t code);
};

}  // namespace tarvex::foundation
