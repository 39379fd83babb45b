#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "netclient/protocol/channel_handler.h"
#include "transport/security/security_context.h"

namespace tarvex::netclient {

// The channel handler over one transport::SecurityContext: the login tokens are its NTLM messages, the
// signatures its NTLM signatures, and the key exchange its session-security handshake, carried as the stream
// channel's messages:
//
//   409 Keys   prime, generator, initiator public value, initiator nonce (KeyExchangeRequest)
//   409 Offer  the cipher offer as a text of two-letter names ("A4A3A2..."), passed on as the 409 carries it:
//              the responder reads the same names, so the proof's transcript binds the offer as sent
//   409 A, B   the context's two constant values (3, 3)
//   306 First  responder public value and nonce (KeyExchangeResponse); Second: proof data and MAC; Value:
//              the chosen cipher code
//   403 Keys   a KeyExchangeRequest; Third: the offered codes, two bytes each, low byte first
//   303        the responder's public value and nonce, and the chosen code
//
// The responder completes its context as soon as it has answered; the initiator's context is done once a
// reply verified. A context runs one handshake: a second offer or reply is refused by the context. Calls are
// serialised by a lock of the handler's own.
class SecurityChannelHandler final : public ChannelHandler {
 public:
  static constexpr int32_t kOfferValue = 3;

  explicit SecurityChannelHandler(std::shared_ptr<transport::SecurityContext> context = nullptr);

  transport::SecurityContext& Context() { return *context_; }
  // The last CompleteLogin's answer; false before any.
  bool LoginSucceeded() const { return loginSucceeded_.load(); }

  void SetCredentials(std::string_view domain, std::string_view user, std::string_view password) override;
  std::vector<uint8_t> GetFirstToken() override;
  std::vector<uint8_t> AnswerChallenge(std::span<const uint8_t> challenge) override;
  void CompleteLogin(bool succeeded) override;
  std::vector<uint8_t> Sign(std::span<const uint8_t> bytes) override;
  bool Verify(std::span<const uint8_t> payload, std::span<const uint8_t> signature) override;

  KeyOffer CreateKeyOffer() override;
  KeyAnswer AnswerKeyOffer(const ByteBlock4& keys, std::span<const uint8_t> offer,
                           std::string_view sharedText) override;
  bool CheckKeyReply(const ByteBlock2& first, const ByteBlock2& second, uint16_t code,
                     std::string_view sharedText) override;
  KeyConfirmation DeriveKeyConfirmation(const ByteBlock4& keys, std::span<const uint8_t> third) override;

  // The offer text of a 409 (UTF-16LE, up to the first zero character) as the ASCII names it holds;
  // characters outside ASCII end the text.
  static std::string OfferNames(std::span<const uint8_t> offer);

 private:
  std::shared_ptr<transport::SecurityContext> context_;
  std::mutex mutex_;  // serialises the context's steps
  std::atomic<bool> loginSucceeded_{false};
};

}  // namespace tarvex::netclient
