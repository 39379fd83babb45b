/*
 * Runs a login and a key exchange by passing each step to one transport::SecurityContext under
 * mutex_, and reshapes the context's structures into the blocks and texts that the stream channel
 * sends. Later steps build on what earlier ones left in the context: credentials before the first
 * token, that token before the challenge, CreateKeyOffer before CheckKeyReply. The answering end
 * uses AnswerKeyOffer or DeriveKeyConfirmation instead, and both complete the context before they
 * return.
 */
#include "netclient/protocol/security_channel_handler.h"

#include "transport/security/cipher_code.h"

namespace tarvex::netclient {
namespace {

transport::KeyExchangeRequest RequestOf(const ByteBlock4& keys) {
  return {keys.Items[0], keys.Items[1], keys.Items[2], keys.Items[3]};
}

}  // namespace

// A null argument is replaced by a new context, so the methods can use context_ unchecked; a
// context passed in stays shared with the caller.
SecurityChannelHandler::SecurityChannelHandler(std::shared_ptr<transport::SecurityContext> context)
    : context_(context ? std::move(context) : std::make_shared<transport::SecurityContext>()) {}

void SecurityChannelHandler::SetCredentials(std::string_view domain, std::string_view user,
                                            std::string_view password) {
  std::lock_guard lock(mutex_);
  context_->SetCredentials(domain, user, password);
}

std::vector<uint8_t> SecurityChannelHandler::GetFirstToken() {
  std::lock_guard lock(mutex_);
  return context_->Negotiate();
}

std::vector<uint8_t> SecurityChannelHandler::AnswerChallenge(std::span<const uint8_t> challenge) {
  std::lock_guard lock(mutex_);
  return context_->Authenticate(challenge);
}

void SecurityChannelHandler::CompleteLogin(bool succeeded) {
  // The flag is atomic and set without mutex_, so reading it never waits for a context step.
  loginSucceeded_.store(succeeded);
}

std::vector<uint8_t> SecurityChannelHandler::Sign(std::span<const uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  return context_->Sign(bytes);
}

bool SecurityChannelHandler::Verify(std::span<const uint8_t> payload, std::span<const uint8_t> signature) {
  std::lock_guard lock(mutex_);
  return context_->Verify(payload, signature);
}

std::string SecurityChannelHandler::OfferNames(std::span<const uint8_t> offer) {
  std::string names;
  // Stepping by whole pairs leaves an odd last byte unread. The bytes 41 00 34 00 give 0x0041 and
  // 0x0034, thus "A4".
  for (size_t i = 0; i + 1 < offer.size(); i += 2) {
    const uint16_t c = static_cast<uint16_t>(offer[i] | (offer[i + 1] << 8));
    if (c == 0 || c > 0x7F) break;
    names.push_back(static_cast<char>(c));
  }
  return names;
}

KeyOffer SecurityChannelHandler::CreateKeyOffer() {
  std::lock_guard lock(mutex_);
  transport::KeyExchangeRequest request;
  std::vector<uint16_t> codes;
  context_->InitiatorStep(request, codes);
  KeyOffer offer;
  offer.Keys.Items = {request.Prime, request.Generator, request.PublicValue, request.Nonce};
  for (char c : transport::CipherCode::NamesOf(codes)) offer.Offer.push_back(static_cast<char16_t>(c));
  offer.A = kOfferValue;
  offer.B = kOfferValue;
  return offer;
}

KeyAnswer SecurityChannelHandler::AnswerKeyOffer(const ByteBlock4& keys, std::span<const uint8_t> offer,
                                                 std::string_view sharedText) {
  std::lock_guard lock(mutex_);
  // The names become codes and then two bytes per code, the layout that a 403 already carries in
  // its Third, so both responder steps get the offer in one form.
  const auto codes = transport::CipherCode::ParseNames(OfferNames(offer));
  const auto offerBytes = transport::CipherCode::ToBytes(codes);
  transport::KeyExchangeResponse response;
  transport::KeyExchangeProof proof;
  uint16_t code = 0;
  context_->ResponderStepWithProof(RequestOf(keys), offerBytes, sharedText, response, proof, code);
  context_->Complete(true);
  KeyAnswer answer;
  answer.First.Items = {response.PublicValue, response.Nonce};
  answer.Second.Items = {proof.Data, proof.Mac};
  answer.Code = code;
  return answer;
}

bool SecurityChannelHandler::CheckKeyReply(const ByteBlock2& first, const ByteBlock2& second, uint16_t code,
                                           std::string_view sharedText) {
  // An empty text never verifies, and returning here leaves the context's one handshake untouched.
  if (sharedText.empty()) return false;
  std::lock_guard lock(mutex_);
  const transport::KeyExchangeResponse response{first.Items[0], first.Items[1]};
  const transport::KeyExchangeProof proof{second.Items[0], second.Items[1]};
  // Starts false, so a reply counts only when the context says so; an exception passes to the
  // caller.
  bool verified = false;
  context_->ProcessKeyExchange(response, proof, code, sharedText, verified);
  return verified;
}

KeyConfirmation SecurityChannelHandler::DeriveKeyConfirmation(const ByteBlock4& keys,
                                                              std::span<const uint8_t> third) {
  std::lock_guard lock(mutex_);
  transport::KeyExchangeResponse response;
  uint16_t code = 0;
  context_->ResponderStep(RequestOf(keys), third, response, code);
  context_->Complete(true);
  KeyConfirmation confirmation;
  confirmation.Keys.Items = {response.PublicValue, response.Nonce};
  confirmation.Code = code;
  return confirmation;
}

}  // namespace tarvex::netclient
