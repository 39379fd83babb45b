#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "netclient/wire/channel_payloads.h"

namespace tarvex::netclient {

// The session-security offer an initiating end sends in message 409: the key block (prime, generator,
// public value, nonce), the cipher offer as a text of two-letter names, and two 32-bit values.
struct KeyOffer {
  ByteBlock4 Keys;
  std::u16string Offer;
  int32_t A = 0;
  int32_t B = 0;
};

// The answer to an offer, message 306: the responder's public value and nonce, the proof's data and MAC, and
// the chosen cipher code.
struct KeyAnswer {
  ByteBlock2 First;
  ByteBlock2 Second;
  uint16_t Code = 0;
};

// What message 303 carries back for a signed proof (403): the derived values and a cipher code.
struct KeyConfirmation {
  ByteBlock2 Keys;
  uint16_t Code = 0;
};

// The security object of a connection: makes and checks the login tokens and message signatures of the
// stream channel's exchange, and runs its session-security steps. The session manager keeps it, the server
// connection hands it to the stream channel and, once the channel has reported a successful authentication,
// to the protocol session (ProtocolSession::UseAuthenticator). Secrets given to it are never logged.
//
// The session-security members have default bodies that refuse (std::logic_error), so a handler that serves
// only the login need not write them. SecurityChannelHandler implements all of them.
class ChannelHandler {
 public:
  virtual ~ChannelHandler() = default;

  virtual void SetCredentials(std::string_view domain, std::string_view user, std::string_view password) = 0;
  virtual std::vector<uint8_t> GetFirstToken() = 0;
  virtual std::vector<uint8_t> AnswerChallenge(std::span<const uint8_t> challenge) = 0;
  virtual void CompleteLogin(bool succeeded) = 0;
  virtual std::vector<uint8_t> Sign(std::span<const uint8_t> bytes) = 0;
  virtual bool Verify(std::span<const uint8_t> payload, std::span<const uint8_t> signature) = 0;

  // Initiator: a new key block with its cipher offer and two values (message 409).
  virtual KeyOffer CreateKeyOffer() { throw std::logic_error("This channel handler has no session security."); }
  // Responder: the answer to the peer's offer, the offer text as the 409 carried it (UTF-16LE, two bytes a
  // character, zero padding allowed), with its proof keyed by the shared text.
  virtual KeyAnswer AnswerKeyOffer(const ByteBlock4& keys, std::span<const uint8_t> offer,
                                   std::string_view sharedText) {
    throw std::logic_error("This channel handler has no session security.");
  }
  // Initiator: whether the reply's proof holds for the shared text; a refused reply is false, not an error.
  virtual bool CheckKeyReply(const ByteBlock2& first, const ByteBlock2& second, uint16_t code,
                             std::string_view sharedText) {
    throw std::logic_error("This channel handler has no session security.");
  }
  // Responder of a signed proof (403): the values of the 303 confirmation.
  virtual KeyConfirmation DeriveKeyConfirmation(const ByteBlock4& keys, std::span<const uint8_t> third) {
    throw std::logic_error("This channel handler has no session security.");
  }
};

}  // namespace tarvex::netclient
