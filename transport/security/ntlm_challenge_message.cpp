/*
 * Decodes a peer's challenge into its own copies of the data, so the result does not depend on the
 * input buffer. Parse checks the size before its fixed-position reads and leaves the range check
 * of the variable parts to ReadBuffer. The flags, read early, decide the name's encoding and
 * whether target info is read at all.
 */
#include "transport/security/ntlm_challenge_message.h"

#include <algorithm>
#include <cstring>

#include "transport/security/ntlm_flags.h"
#include "transport/security/ntlm_format_exception.h"
#include "transport/security/ntlm_text.h"

namespace tarvex::transport {
namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::size_t kMinimumLength = 32;
constexpr std::size_t kTargetInfoHeaderEnd = 48;

uint16_t ReadU16(std::span<const uint8_t> m, std::size_t at) {
  return static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
}

uint32_t ReadU32(std::span<const uint8_t> m, std::size_t at) {
  return static_cast<uint32_t>(m[at]) | (static_cast<uint32_t>(m[at + 1]) << 8) |
         (static_cast<uint32_t>(m[at + 2]) << 16) | (static_cast<uint32_t>(m[at + 3]) << 24);
}

// A security buffer descriptor at `at`; the caller has checked that its 8 bytes are present.
std::span<const uint8_t> ReadBuffer(std::span<const uint8_t> m, std::size_t at, const char* name) {
  // Held in 64 bits so the sum below cannot wrap: offset 0xFFFFFFFF with length 12 gives
  // 0x10000000B, while 32 bits would give 11 and pass.
  const uint64_t length = ReadU16(m, at);
  const uint64_t offset = ReadU32(m, at + 4);
  // An empty field is accepted whatever its offset says.
  if (length == 0) return {};
  if (offset + length > m.size()) {
    throw NtlmFormatException(std::string("NTLM challenge: the ") + name + " lies outside the message");
  }
  return m.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

}  // namespace

NtlmChallengeMessage NtlmChallengeMessage::Parse(std::span<const uint8_t> message) {
  // 32 bytes cover the fixed reads up to the end of the server challenge (24 + 8).
  if (message.size() < kMinimumLength) throw NtlmFormatException("NTLM challenge: the message is too short");
  if (std::memcmp(message.data(), kSignature, sizeof kSignature) != 0) {
    throw NtlmFormatException("NTLM challenge: the signature is wrong");
  }
  if (ReadU32(message, 8) != 2) throw NtlmFormatException("NTLM challenge: the message type is not 2");

  NtlmChallengeMessage result;
  result.Flags = ReadU32(message, 20);
  std::copy_n(message.begin() + 24, 8, result.ServerChallenge.begin());

  std::span<const uint8_t> name = ReadBuffer(message, 12, "target name");
  if ((result.Flags & NtlmFlags::kUnicode) != 0) {
    if (name.size() % 2 != 0)
      throw NtlmFormatException("NTLM challenge: the UTF-16 target name has an odd length");
    result.TargetName = NtlmText::FromUtf16Le(name);
  } else {
    result.TargetName = NtlmText::FromOem(name);
  }

  if ((result.Flags & NtlmFlags::kTargetInfo) != 0) {
    // The descriptor at 40 takes 8 bytes, which the 32-byte minimum does not cover.
    if (message.size() < kTargetInfoHeaderEnd) {
      throw NtlmFormatException("NTLM challenge: the target info fields are missing");
    }
    std::span<const uint8_t> info = ReadBuffer(message, 40, "target info");
    result.TargetInfo.assign(info.begin(), info.end());
  }
  return result;
}

}  // namespace tarvex::transport
