// The CHALLENGE message (type 2) that the peer answers a NEGOTIATE with.
//
// Layout (integers little-endian):
//   0  8  signature "NTLMSSP\0"
//   8  4  message type, 2
//  12  8  target name buffer: length u16, maximum length u16, offset u32
//  20  4  negotiate flags
//  24  8  server challenge
//  32  8  reserved
//  40  8  target info buffer: length u16, maximum length u16, offset u32
//  48  8  version (only with NEGOTIATE_VERSION; not read)
//  ..     payload: target name, target info
// The message is at least 32 bytes. The target info buffer is read when the flags carry
// NEGOTIATE_TARGET_INFO, and then the message must reach byte 48. Every buffer must lie inside the
// message (the maximum length is not used); a UTF-16 target name must have an even length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace tarvex::transport {

struct NtlmChallengeMessage {
  uint32_t Flags = 0;
  std::array<uint8_t, 8> ServerChallenge{};
  std::string TargetName;           // UTF-8
  std::vector<uint8_t> TargetInfo;  // the AV pairs, kept as sent

  // Decodes a whole message; anything that breaks the layout above throws NtlmFormatException.
  static NtlmChallengeMessage Parse(std::span<const uint8_t> message);
};

}  // namespace tarvex::transport
