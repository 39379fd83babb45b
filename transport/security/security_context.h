// One connection's session-security layer and its authentication.
//
// Handshake (the caller carries the records between the ends):
//   initiator: InitiatorStep -> request and cipher offer
//   responder: ResponderStepWithProof(request, offer, shared text) -> response, proof, chosen code;
//              Complete(true) once the caller is satisfied
//   initiator: ProcessKeyExchange(response, proof, code, shared text) -> verified
// Both ends derive the keys with the TLS 1.0 PRF from the Diffie-Hellman secret and the two nonces,
// then encrypt each direction with its own keystream (AES, Triple DES or RC4). The group, labels,
// proof text, proof hash and cipher list come from SessionSecurityConstants.
//
// Proof: HMAC (proof hash) under K2 over UTF-16LE(shared text) || UTF-16LE(proof text) || proof data ||
// the transcript hash (HandshakeTranscript: offer text, chosen code, group, both public values, both
// nonces). So a rewritten offer or a swapped code fails the proof as a wrong shared text does. Both ends
// must run this form; an end that leaves the transcript out cannot verify or be verified.
//
// Once the handshake is done the master secret and the keys no cipher uses (K1 and the proof key K2) are
// wiped; the ciphers keep their own copies of K3..K6.
//
// Safety: the responder accepts only the built-in group; every peer public value must satisfy
// 1 < y < p - 1 and every peer nonce must be 32 bytes. On the initiator a proof that does not verify
// (compared in constant time) fails the handshake: verified is false, the keys are wiped, no cipher
// is created and the context never becomes done. Credentials, secrets and keys are never logged and
// are wiped when dropped.
//
// Errors are InvalidOperationException with one fixed message per case (see the k...Message constants).
// A context runs one handshake. The handshake steps run in sequence on one caller; afterwards one
// thread may encrypt while another decrypts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/logging/log_source.h"
#include "transport/security/authenticator.h"
#include "transport/security/handshake_transcript.h"
#include "transport/security/key_agreement.h"
#include "transport/security/key_exchange_records.h"
#include "transport/security/keystream_transform.h"
#include "transport/security/ntlm_client.h"
#include "transport/security/secure_bytes.h"

namespace tarvex::transport {

class SecurityContext {
 public:
  static constexpr std::string_view kAlreadyStartedMessage =
      "The session-security handshake has already started";
  static constexpr std::string_view kNotStartedMessage = "The session-security handshake has not started";
  static constexpr std::string_view kAlreadyDoneMessage =
      "The session-security handshake is already complete";
  static constexpr std::string_view kWrongRoleMessage =
      "This step belongs to the other role of the handshake";
  static constexpr std::string_view kNoCommonCipherMessage = "No session cipher in common with the peer";
  static constexpr std::string_view kNotInitialisedMessage = "No authenticator has been set up";
  static constexpr std::string_view kFailedMessage = "The session-security handshake has failed";
  static constexpr std::string_view kForeignGroupMessage =
      "The peer asked for a group other than the built-in one";
  static constexpr std::string_view kBadPublicValueMessage = "The peer's public value is out of range";
  static constexpr std::string_view kBadNonceMessage = "The peer's nonce does not have 32 bytes";
  static constexpr std::string_view kNoCiphersMessage = "The session ciphers do not exist yet";

  // Either factory may be null: the built-in Diffie-Hellman and NtlmClient are used instead.
  explicit SecurityContext(std::shared_ptr<KeyAgreementFactory> keyAgreementFactory = nullptr,
                           std::shared_ptr<AuthenticatorFactory> authenticatorFactory = nullptr);
  ~SecurityContext();
  SecurityContext(const SecurityContext&) = delete;
  SecurityContext& operator=(const SecurityContext&) = delete;

  // Authentication, forwarded to the authenticator, else to the built-in NTLM client.
  void SetCredentials(std::string_view domain, std::string_view userName, std::string_view password);
  std::vector<uint8_t> Negotiate();
  std::vector<uint8_t> Authenticate(std::span<const uint8_t> challenge);
  std::vector<uint8_t> Sign(std::span<const uint8_t> message);
  bool Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature);
  // Wipes the credentials and returns the built-in NTLM client to state 0.
  void Reset();

  // Initiator side. SetOffer chooses the ciphers offered, in order of preference (before InitiatorStep;
  // codes this end does not support are dropped); the default offer is every supported cipher.
  void SetOffer(std::vector<uint16_t> codes);
  void InitiatorStep(KeyExchangeRequest& request, std::vector<uint16_t>& offer);
  void ProcessKeyExchange(const KeyExchangeResponse& response, const KeyExchangeProof& proof, uint16_t code,
                          std::string_view sharedText, bool& verified);

  // Responder side. The offer is a text of names, or codes two bytes each, low byte first.
  void ResponderStep(const KeyExchangeRequest& request, std::string_view offer, KeyExchangeResponse& response,
                     uint16_t& code);
  void ResponderStep(const KeyExchangeRequest& request, std::span<const uint8_t> offer,
                     KeyExchangeResponse& response, uint16_t& code);
  void ResponderStepWithProof(const KeyExchangeRequest& request, std::span<const uint8_t> offer,
                              std::string_view sharedText, KeyExchangeResponse& response,
                              KeyExchangeProof& proof, uint16_t& code);
  void Complete(bool enable);

  // Data protection once done. output must hold at least as many bytes as the input (or count); it may
  // be the input itself. Offsets and counts outside the arrays throw std::out_of_range.
  void Encrypt(std::span<const uint8_t> input, std::span<uint8_t> output);
  void Encrypt(std::span<const uint8_t> input, std::size_t inputOffset, std::size_t count,
               std::span<uint8_t> output, std::size_t outputOffset);
  void Decrypt(std::span<const uint8_t> input, std::span<uint8_t> output);
  void Decrypt(std::span<const uint8_t> input, std::size_t inputOffset, std::size_t count,
               std::span<uint8_t> output, std::size_t outputOffset);

  bool IsStarted() const { return isStarted_; }
  bool IsDone() const { return isDone_; }
  bool IsInitiator() const { return isInitiator_; }
  uint16_t CipherCode() const { return cipherCode_; }
  int32_t KeyLength() const { return keyLength_; }
  std::string CipherName() const;

  // SHA-256 of the handshake transcript (see HandshakeTranscript), equal on both ends of an untouched
  // exchange; meaningful once the responder has answered (responder) or the initiator has processed the
  // answer, all zero before.
  std::array<uint8_t, HandshakeTranscript::kHashLength> TranscriptHash() const;

  // Whether the master secret or the keys no cipher uses (K1, K2) are still held: false once done.
  bool HoldsHandshakeSecrets() const;

  std::vector<uint8_t> InitiatorNonce() const;
  std::vector<uint8_t> ResponderNonce() const;
  SecureBytes SendingKey() const;
  SecureBytes ReceivingKey() const;
  SecureBytes SendingIvMaterial() const;
  SecureBytes ReceivingIvMaterial() const;

  static int32_t CipherKeyLength(uint16_t code);

 private:
  void RequireNotStarted() const;
  void SelectCipher(uint16_t code);
  void StartKeyAgreement(std::span<const uint8_t> prime, std::span<const uint8_t> generator);
  SecureBytes AgreeAndDispose(std::span<const uint8_t> peerPublicValue);
  void DeriveKeys(std::span<const uint8_t> sharedSecret);
  SecureBytes ProofMac(std::span<const uint8_t> data, std::string_view sharedText) const;
  void CreateCiphers();
  void WipeKeys();
  // Wipes what the running ciphers no longer need.
  void WipeHandshakeSecrets();
  void Transform(KeystreamTransform* keystream, std::span<const uint8_t> input, std::size_t inputOffset,
                 std::size_t count, std::span<uint8_t> output, std::size_t outputOffset);
  static void CheckPeerValues(std::span<const uint8_t> publicValue, std::span<const uint8_t> nonce);

  std::string domain_;
  std::string userName_;
  SecureBytes password_;

  std::shared_ptr<KeyAgreementFactory> keyAgreementFactory_;
  std::unique_ptr<KeyAgreement> keyAgreement_;
  std::shared_ptr<AuthenticatorFactory> authenticatorFactory_;
  std::unique_ptr<Authenticator> authenticator_;

  std::vector<uint16_t> offer_;
  HandshakeTranscript transcript_;
  std::array<uint8_t, HandshakeTranscript::kHashLength> transcriptHash_{};
  std::vector<uint8_t> ownNonce_;
  std::vector<uint8_t> peerNonce_;
  SecureBytes masterSecret_;
  std::array<SecureBytes, 6> keys_;  // K1..K6 in key-block order
  std::unique_ptr<KeystreamTransform> sending_;
  std::unique_ptr<KeystreamTransform> receiving_;

  std::unique_ptr<NtlmClient> ntlm_;

  bool isStarted_ = false;
  bool isDone_ = false;
  bool isInitiator_ = false;
  bool hasFailed_ = false;
  uint16_t cipherCode_ = 0;
  int32_t keyLength_ = 0;

  foundation::LogSource log_;
};

}  // namespace tarvex::transport
