// What the session-security proof covers besides the shared text: every value both ends said in the
// exchange. An on-path party who rewrites the cipher offer, swaps the chosen code (even for one of the same
// key length) or changes a public value or nonce makes the proof fail on the initiator.
//
// Hash(): SHA-256 over, in this order (each length a 32-bit little-endian byte count):
//   len(offer)  offer text     the offered ciphers' names back to back, ASCII (CipherCode::NamesOf of the
//                              codes as offered: unknown codes leave no trace)
//   code                       the chosen cipher code, 16-bit little-endian
//   len(p)      prime          the group: the built-in one, the only one accepted, as
//   len(g)      generator      SessionSecurityConstants holds it (unsigned big-endian)
//   len(y_i)    initiator public value, as sent
//   len(y_r)    responder public value, as sent
//   len(n_i)    initiator nonce
//   len(n_r)    responder nonce
// Both ends fill the same fields from what they sent and received; a layer that binds to this handshake
// (SecurityContext::TranscriptHash) gets the same 32 bytes on both ends of an untouched exchange.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::transport {

struct HandshakeTranscript {
  std::string OfferText;
  uint16_t Code = 0;
  std::vector<uint8_t> Prime;
  std::vector<uint8_t> Generator;
  std::vector<uint8_t> InitiatorPublicValue;
  std::vector<uint8_t> ResponderPublicValue;
  std::vector<uint8_t> InitiatorNonce;
  std::vector<uint8_t> ResponderNonce;

  static constexpr std::size_t kHashLength = 32;
  std::array<uint8_t, kHashLength> Hash() const;
};

}  // namespace tarvex::transport
