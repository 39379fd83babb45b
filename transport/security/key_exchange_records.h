// The records of the session-security handshake, which the caller carries between the two ends.
// Every value is a byte array; public values are unsigned big-endian without leading zero bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace tarvex::transport {

// Initiator to responder: the group, the initiator's public value and nonce.
struct KeyExchangeRequest {
  std::vector<uint8_t> Prime;
  std::vector<uint8_t> Generator;
  std::vector<uint8_t> PublicValue;
  std::vector<uint8_t> Nonce;
};

// Responder to initiator: the responder's public value and nonce.
struct KeyExchangeResponse {
  std::vector<uint8_t> PublicValue;
  std::vector<uint8_t> Nonce;
};

// Responder to initiator: random data and the MAC that proves the responder holds the same keys and
// the same shared text.
struct KeyExchangeProof {
  std::vector<uint8_t> Data;
  std::vector<uint8_t> Mac;
};

}  // namespace tarvex::transport
