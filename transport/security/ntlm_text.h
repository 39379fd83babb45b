// Text forms of NTLM: UTF-16LE, and the 8-bit (OEM) form, which here is ASCII with '?' for every
// other character. Texts enter and leave as UTF-8; an invalid UTF-8 sequence reads as U+FFFD.
// Uppercasing follows the Unicode simple case mapping (a character without a single-character
// capital, such as U+00DF, stays as it is). Results are SecureBytes because passwords pass through.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "transport/security/secure_bytes.h"

namespace tarvex::transport {

class NtlmText {
 public:
  static SecureBytes Utf16Le(std::string_view utf8);
  static SecureBytes Utf16LeUpper(std::string_view utf8);
  static SecureBytes Oem(std::string_view utf8);
  static SecureBytes OemUpper(std::string_view utf8);

  // Decoding for texts the peer sends; an unpaired surrogate reads as U+FFFD.
  static std::string FromUtf16Le(std::span<const uint8_t> bytes);
  static std::string FromOem(std::span<const uint8_t> bytes);
};

}  // namespace tarvex::transport
