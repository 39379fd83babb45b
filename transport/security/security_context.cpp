/*
 * Does two separate jobs: authentication through NTLM or a supplied authenticator, and a
 * Diffie-Hellman handshake that yields one keystream cipher per direction. An initiator calls
 * InitiatorStep and then ProcessKeyExchange; a responder calls a ResponderStep variant and then
 * Complete(true). In both roles the shared secret and the two nonces go through DeriveKeys, and a
 * hash of the exchanged values enters the responder's proof. The flags isStarted_, isDone_ and
 * hasFailed_ hold callers to this order. Encrypt and Decrypt throw until the ciphers exist.
 */
#include "transport/security/security_context.h"

#include <algorithm>
#include <stdexcept>

#include <openssl/crypto.h>

#include "transport/common/transport_exceptions.h"
#include "transport/security/cipher_code.h"
#include "transport/security/crypto.h"
#include "transport/security/diffie_hellman.h"
#include "transport/security/net_security_log.h"
#include "transport/security/ntlm_text.h"
#include "transport/security/session_security_constants.h"

namespace tarvex::transport {
namespace {

using Constants = SessionSecurityConstants;

// Marked noreturn so that functions with a return value can end in a call to it.
[[noreturn]] void Refuse(std::string_view message) {
  throw InvalidOperationException(std::string(message));
}

// Returns a view into the caller's bytes, not a copy. A value of only zeros becomes an empty span.
std::span<const uint8_t> WithoutLeadingZeros(std::span<const uint8_t> value) {
  std::size_t skip = 0;
  while (skip < value.size() && value[skip] == 0) ++skip;
  return value.subspan(skip);
}

// Compares big-endian numbers rather than byte strings: 00 17 equals 17, and zeros of any length
// equal each other.
bool SameUnsigned(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  a = WithoutLeadingZeros(a);
  b = WithoutLeadingZeros(b);
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<uint8_t> RandomVector(std::size_t length) {
  std::vector<uint8_t> bytes(length);
  Crypto::RandomBytes(bytes);
  return bytes;
}

bool IsSupported(uint16_t code) {
  const std::vector<uint16_t> supported = transport::CipherCode::ParseNames(Constants::kSupportedCiphers);
  return std::find(supported.begin(), supported.end(), code) != supported.end();
}

}  // namespace

// Either factory may be null: StartKeyAgreement then uses the built-in DiffieHellman, and
// SetCredentials creates an NtlmClient.
SecurityContext::SecurityContext(std::shared_ptr<KeyAgreementFactory> keyAgreementFactory,
                                 std::shared_ptr<AuthenticatorFactory> authenticatorFactory)
    : keyAgreementFactory_(std::move(keyAgreementFactory)),
      authenticatorFactory_(std::move(authenticatorFactory)),
      log_(foundation::LogSource::For(NetSecurityLog::Component(), this)) {}

// An agreement is still held here only if the handshake stopped between StartKeyAgreement and
// AgreeAndDispose, which releases it.
SecurityContext::~SecurityContext() {
  if (!keyAgreement_) return;
  try {
    keyAgreement_->Dispose();
  } catch (...) {
    // A replaceable provider may throw; a destructor must not.
  }
}

// ---- authentication

void SecurityContext::SetCredentials(std::string_view domain, std::string_view userName,
                                     std::string_view password) {
  domain_ = domain;
  userName_ = userName;
  // Kept because the NTLM client is given the password only at Authenticate, not here.
  password_.assign(password.begin(), password.end());
  if (authenticatorFactory_) {
    // A second call reuses the existing authenticator with the new credentials. While a factory is
    // set, the NTLM client below is not created.
    if (!authenticator_) {
      authenticator_ = authenticatorFactory_->Create(domain, userName, password);
    } else {
      authenticator_->SetCredentials(domain, userName, password);
    }
    authenticator_->Initialize();
    return;
  }
  if (!ntlm_) ntlm_ = std::make_unique<NtlmClient>();
  ntlm_->Reset();
}

// The authenticator takes precedence over NTLM here and in Authenticate, Sign and Verify. Before
// SetCredentials neither exists, and the call throws.
std::vector<uint8_t> SecurityContext::Negotiate() {
  if (authenticator_) return authenticator_->Negotiate();
  if (ntlm_) return ntlm_->Negotiate();
  Refuse(kNotInitialisedMessage);
}

std::vector<uint8_t> SecurityContext::Authenticate(std::span<const uint8_t> challenge) {
  if (authenticator_) return authenticator_->Authenticate(challenge);
  if (ntlm_) {
    // A view over the wiped buffer, so no plain copy of the password is made here. It is valid
    // only while password_ is unchanged, which covers this call.
    const std::string_view password(reinterpret_cast<const char*>(password_.data()), password_.size());
    return ntlm_->Authenticate(challenge, domain_, userName_, password);
  }
  Refuse(kNotInitialisedMessage);
}

std::vector<uint8_t> SecurityContext::Sign(std::span<const uint8_t> message) {
  if (authenticator_) return authenticator_->Sign(message);
  if (ntlm_) {
    auto signature = ntlm_->Sign(message);
    return std::vector<uint8_t>(signature.begin(), signature.end());
  }
  Refuse(kNotInitialisedMessage);
}

bool SecurityContext::Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  if (authenticator_) return authenticator_->Verify(message, signature);
  if (ntlm_) return ntlm_->Verify(message, signature);
  Refuse(kNotInitialisedMessage);
}

void SecurityContext::Reset() {
  domain_.clear();
  userName_.clear();
  // Assigning an empty buffer frees the old block, and the allocator wipes on free. clear() would
  // keep the block, with the password still in it.
  password_ = SecureBytes();
  if (!ntlm_) Refuse(kNotInitialisedMessage);
  ntlm_->Reset();
}

// ---- handshake

void SecurityContext::RequireNotStarted() const {
  // No method here sets isStarted_ back to false, so one object serves one handshake.
  if (isStarted_) Refuse(kAlreadyStartedMessage);
}

// Must run before DeriveKeys, which cuts the key block by keyLength_.
void SecurityContext::SelectCipher(uint16_t code) {
  cipherCode_ = code;
  keyLength_ = transport::CipherCode::KeyLength(code);
}

// The object created here holds the private value until AgreeAndDispose, so PublicValue has to be
// read between the two.
void SecurityContext::StartKeyAgreement(std::span<const uint8_t> prime, std::span<const uint8_t> generator) {
  keyAgreement_ = keyAgreementFactory_ ? keyAgreementFactory_->Create() : std::make_unique<DiffieHellman>();
  keyAgreement_->SetGroup(prime, generator, 0);
}

// Uses up the key agreement: whether Agree succeeds or throws, the object is disposed and the
// pointer is null afterwards. A second call needs StartKeyAgreement first.
SecureBytes SecurityContext::AgreeAndDispose(std::span<const uint8_t> peerPublicValue) {
  SecureBytes secret;
  try {
    secret = keyAgreement_->Agree(peerPublicValue);
  } catch (...) {
    keyAgreement_->Dispose();
    keyAgreement_.reset();
    throw;
  }
  keyAgreement_->Dispose();
  keyAgreement_.reset();
  return secret;
}

// Has to pass before the peer's value reaches AgreeAndDispose. The value is judged against the
// built-in prime, and the nonce must have exactly the expected length.
void SecurityContext::CheckPeerValues(std::span<const uint8_t> publicValue, std::span<const uint8_t> nonce) {
  if (!DiffieHellman::IsValidPublicValue(Constants::kPrime, publicValue)) Refuse(kBadPublicValueMessage);
  if (nonce.size() != Constants::kNonceLength) Refuse(kBadNonceMessage);
}

void SecurityContext::SetOffer(std::vector<uint16_t> codes) {
  RequireNotStarted();
  // Unsupported codes are dropped without an error and the rest keep their order, which matters
  // because the responder takes the first one it supports. If none remain, InitiatorStep offers
  // the full supported list.
  std::erase_if(codes, [](uint16_t code) { return !IsSupported(code); });
  offer_ = std::move(codes);
}

void SecurityContext::InitiatorStep(KeyExchangeRequest& request, std::vector<uint16_t>& offer) {
  RequireNotStarted();
  isInitiator_ = true;
  offer = offer_.empty() ? transport::CipherCode::CodesOfNames(Constants::kSupportedCiphers) : offer_;
  StartKeyAgreement(Constants::kPrime, Constants::kGenerator);
  ownNonce_ = RandomVector(Constants::kNonceLength);

  request.Prime.assign(Constants::kPrime.begin(), Constants::kPrime.end());
  request.Generator.assign(Constants::kGenerator.begin(), Constants::kGenerator.end());
  request.PublicValue = keyAgreement_->PublicValue();
  request.Nonce = ownNonce_;
  // Records the initiator's half as it is sent; ProcessKeyExchange adds the responder's half. If a
  // value changes on the way, the two sides hash different transcripts and the proof does not
  // verify.
  transcript_.OfferText = transport::CipherCode::NamesOf(offer);
  transcript_.Prime.assign(Constants::kPrime.begin(), Constants::kPrime.end());
  transcript_.Generator.assign(Constants::kGenerator.begin(), Constants::kGenerator.end());
  transcript_.InitiatorPublicValue = request.PublicValue;
  transcript_.InitiatorNonce = request.Nonce;
  // Set last, so a throw in an earlier step leaves the object free to start again.
  isStarted_ = true;
  log_.Trace(NetSecurityLog::kCategory, "session security: initiator offers {0}", transcript_.OfferText);
}

void SecurityContext::ResponderStep(const KeyExchangeRequest& request, std::string_view offer,
                                    KeyExchangeResponse& response, uint16_t& code) {
  RequireNotStarted();
  isInitiator_ = false;

  const std::vector<uint16_t> offered = transport::CipherCode::ParseNames(offer);
  const std::vector<uint16_t> supported = transport::CipherCode::ParseNames(Constants::kSupportedCiphers);
  // The order of the offer decides, not that of the supported list: for an offer A, B, C and
  // support for C and B, the choice is B.
  auto chosen = std::find_if(offered.begin(), offered.end(), [&](uint16_t c) {
    return std::find(supported.begin(), supported.end(), c) != supported.end();
  });
  if (chosen == offered.end()) {
    log_.Warning(NetSecurityLog::kCategory, "session security: no cipher in common with the offer {0}",
                 offer);
    Refuse(kNoCommonCipherMessage);
  }

  // Only the built-in group: a peer-chosen group could be weak or not prime at all.
  if (!SameUnsigned(request.Prime, Constants::kPrime) ||
      !SameUnsigned(request.Generator, Constants::kGenerator)) {
    log_.Warning(NetSecurityLog::kCategory, "session security: refused a foreign group");
    Refuse(kForeignGroupMessage);
  }
  // Comes before any key is generated, so a refused request leaves no cipher choice or key
  // agreement behind.
  CheckPeerValues(request.PublicValue, request.Nonce);

  SelectCipher(*chosen);
  StartKeyAgreement(Constants::kPrime, Constants::kGenerator);
  ownNonce_ = RandomVector(Constants::kNonceLength);
  // Read now because AgreeAndDispose below releases the agreement object.
  response.PublicValue = keyAgreement_->PublicValue();
  response.Nonce = ownNonce_;

  SecureBytes secret = AgreeAndDispose(request.PublicValue);
  // DeriveKeys reads both nonces from the members, so the peer's must be stored first.
  peerNonce_ = request.Nonce;
  DeriveKeys(secret);
  code = cipherCode_;
  // Written back from the parsed codes rather than copied from the caller's text, so both sides
  // hash a text produced by NamesOf.
  transcript_.OfferText = transport::CipherCode::NamesOf(offered);
  transcript_.Code = code;
  // The built-in group, the only one accepted: leading zeros on the wire do not make another group.
  transcript_.Prime.assign(Constants::kPrime.begin(), Constants::kPrime.end());
  transcript_.Generator.assign(Constants::kGenerator.begin(), Constants::kGenerator.end());
  transcript_.InitiatorPublicValue = request.PublicValue;
  transcript_.ResponderPublicValue = response.PublicValue;
  transcript_.InitiatorNonce = request.Nonce;
  transcript_.ResponderNonce = response.Nonce;
  // Taken once all transcript fields are filled. ProofMac reads this stored hash, so a field
  // changed later would not reach the proof.
  transcriptHash_ = transcript_.Hash();
  isStarted_ = true;
  log_.Trace(NetSecurityLog::kCategory, "session security: responder chose {0}", CipherName());
}

void SecurityContext::ResponderStep(const KeyExchangeRequest& request, std::span<const uint8_t> offer,
                                    KeyExchangeResponse& response, uint16_t& code) {
  RequireNotStarted();
  // The codes are turned into names so that the text overload does the choosing and checking for
  // both forms.
  const std::vector<uint16_t> codes = transport::CipherCode::FromBytes(offer);
  ResponderStep(request, transport::CipherCode::NamesOf(codes), response, code);
}

void SecurityContext::ResponderStepWithProof(const KeyExchangeRequest& request,
                                             std::span<const uint8_t> offer, std::string_view sharedText,
                                             KeyExchangeResponse& response, KeyExchangeProof& proof,
                                             uint16_t& code) {
  RequireNotStarted();
  ResponderStep(request, offer, response, code);
  // ResponderStep has already derived the keys and hashed the transcript, both of which ProofMac
  // needs. Fresh random data goes into each proof and travels with it so that the initiator can
  // repeat the calculation.
  proof.Data = RandomVector(Constants::kProofDataLength);
  SecureBytes mac = ProofMac(proof.Data, sharedText);
  proof.Mac.assign(mac.begin(), mac.end());
  isStarted_ = true;
}

void SecurityContext::ProcessKeyExchange(const KeyExchangeResponse& response, const KeyExchangeProof& proof,
                                         uint16_t code, std::string_view sharedText, bool& verified) {
  // Cleared first, so it is false on each path that throws. Wrong order, wrong role and bad peer
  // values throw, while a proof that does not match returns normally with false.
  verified = false;
  if (!isStarted_) Refuse(kNotStartedMessage);
  if (isDone_) Refuse(kAlreadyDoneMessage);
  if (hasFailed_) Refuse(kFailedMessage);
  if (!isInitiator_) Refuse(kWrongRoleMessage);
  if (!IsSupported(code)) Refuse(kNoCommonCipherMessage);
  SelectCipher(code);

  try {
    CheckPeerValues(response.PublicValue, response.Nonce);
    SecureBytes secret = AgreeAndDispose(response.PublicValue);
    peerNonce_ = response.Nonce;
    DeriveKeys(secret);
    transcript_.Code = code;
    transcript_.ResponderPublicValue = response.PublicValue;
    transcript_.ResponderNonce = response.Nonce;
    transcriptHash_ = transcript_.Hash();
  } catch (...) {
    // A throw may leave some keys derived and others not, so all are wiped and a retry is refused.
    // The agreement is tested for null because AgreeAndDispose may already have released it,
    // whereas a throw from CheckPeerValues leaves it in place.
    hasFailed_ = true;
    if (keyAgreement_) keyAgreement_->Dispose();
    keyAgreement_.reset();
    WipeKeys();
    throw;
  }

  // Repeats the responder's calculation with the local keys and transcript. The result matches if
  // both sides hold the same secret, shared text and record of the exchange.
  const SecureBytes expected = ProofMac(proof.Data, sharedText);
  // The length is compared first because CRYPTO_memcmp reads expected.size() bytes from both
  // buffers. Its running time does not depend on where they differ.
  verified = proof.Mac.size() == expected.size() &&
             CRYPTO_memcmp(proof.Mac.data(), expected.data(), expected.size()) == 0;
  if (!verified) {
    // The peer does not hold the same keys or the same shared text: nothing may be sent under them.
    hasFailed_ = true;
    WipeKeys();
    log_.Warning(NetSecurityLog::kCategory, "session security: the responder's proof did not verify");
    return;
  }
  // Ciphers are created only after the proof has verified, and isDone_ is set after them, so a
  // throw here does not mark the handshake as done.
  CreateCiphers();
  WipeHandshakeSecrets();
  isDone_ = true;
  log_.Trace(NetSecurityLog::kCategory, "session security: initiator done with {0}", CipherName());
}

void SecurityContext::Complete(bool enable) {
  // With false nothing changes: the keys stay, no ciphers are created, and a later call with true
  // can still finish the handshake.
  if (!enable) return;
  if (!isStarted_) Refuse(kNotStartedMessage);
  if (isDone_) Refuse(kAlreadyDoneMessage);
  // An initiator gets its ciphers from ProcessKeyExchange, after checking the proof, and must not
  // go round that check through here.
  if (isInitiator_) Refuse(kWrongRoleMessage);
  CreateCiphers();
  WipeHandshakeSecrets();
  isDone_ = true;
  log_.Trace(NetSecurityLog::kCategory, "session security: responder done with {0}", CipherName());
}

void SecurityContext::DeriveKeys(std::span<const uint8_t> sharedSecret) {
  // Fetched by role, not by side, so both peers build the same seeds. The master secret uses
  // responder then initiator nonce, the key expansion the reverse; changing either order on one
  // side would give the peers different keys.
  const std::vector<uint8_t> initiatorNonce = InitiatorNonce();
  const std::vector<uint8_t> responderNonce = ResponderNonce();
  std::vector<uint8_t> seed(responderNonce);
  seed.insert(seed.end(), initiatorNonce.begin(), initiatorNonce.end());
  masterSecret_ =
      Crypto::TlsPrf(sharedSecret, Constants::kMasterSecretLabel, seed, Constants::kMasterSecretLength);

  seed.assign(initiatorNonce.begin(), initiatorNonce.end());
  seed.insert(seed.end(), responderNonce.begin(), responderNonce.end());
  const std::size_t keyLength = static_cast<std::size_t>(keyLength_);
  // One block is cut into consecutive keys. With 16-byte keys it is 96 bytes long, and keys_[2]
  // takes bytes 32 to 47.
  const SecureBytes block = Crypto::TlsPrf(masterSecret_, Constants::kKeyExpansionLabel, seed, 6 * keyLength);
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    keys_[i].assign(block.begin() + static_cast<std::ptrdiff_t>(i * keyLength),
                    block.begin() + static_cast<std::ptrdiff_t>((i + 1) * keyLength));
  }
}

// Both sides must join the parts in this order: shared text, proof text, random data, transcript
// hash. The MAC key is keys_[1], which WipeHandshakeSecrets later removes, so proofs have to be
// made or checked before that.
SecureBytes SecurityContext::ProofMac(std::span<const uint8_t> data, std::string_view sharedText) const {
  // Built straight into wiped buffers: the shared text is a secret.
  SecureBytes input = NtlmText::Utf16Le(sharedText);
  const SecureBytes proofText = NtlmText::Utf16Le(Constants::kProofText);
  // Reserves the full length once, so the inserts below do not reallocate and copy the secret
  // around.
  input.reserve(input.size() + proofText.size() + data.size() + transcriptHash_.size());
  input.insert(input.end(), proofText.begin(), proofText.end());
  input.insert(input.end(), data.begin(), data.end());
  input.insert(input.end(), transcriptHash_.begin(), transcriptHash_.end());
  return Crypto::Hmac(Constants::kProofDigest, keys_[1], input);
}

// Each direction has its own key and IV material. One peer's sending pair is the other's receiving
// pair, as the accessors below arrange.
void SecurityContext::CreateCiphers() {
  if (!transport::CipherCode::IsKnown(cipherCode_)) Refuse(kNoCommonCipherMessage);
  sending_ = std::make_unique<KeystreamTransform>(cipherCode_, SendingKey(), SendingIvMaterial());
  receiving_ = std::make_unique<KeystreamTransform>(cipherCode_, ReceivingKey(), ReceivingIvMaterial());
}

// The master secret and the first two keys have no use once the ciphers exist. Keys 2 to 5 stay,
// since the sending and receiving accessors still read them.
void SecurityContext::WipeHandshakeSecrets() {
  masterSecret_ = SecureBytes();
  keys_[0] = SecureBytes();
  keys_[1] = SecureBytes();
}

// Testing for empty is enough because the wipes replace each buffer with an empty one instead of
// zeroing it in place.
bool SecurityContext::HoldsHandshakeSecrets() const {
  return !masterSecret_.empty() || !keys_[0].empty() || !keys_[1].empty();
}

std::array<uint8_t, HandshakeTranscript::kHashLength> SecurityContext::TranscriptHash() const {
  // Neither wipe method touches the hash, so it can still be read after the handshake has
  // finished.
  return transcriptHash_;
}

// Goes further than WipeHandshakeSecrets: the cipher keys and both transforms go too, so Encrypt
// and Decrypt throw after a failed handshake.
void SecurityContext::WipeKeys() {
  masterSecret_ = SecureBytes();
  for (auto& key : keys_) key = SecureBytes();
  sending_.reset();
  receiving_.reset();
}

// ---- data protection

void SecurityContext::Transform(KeystreamTransform* keystream, std::span<const uint8_t> input,
                                std::size_t inputOffset, std::size_t count, std::span<uint8_t> output,
                                std::size_t outputOffset) {
  // The pointer is null before the handshake is complete and after WipeKeys.
  if (keystream == nullptr) Refuse(kNoCiphersMessage);
  // The count is compared with what remains after the offset, because offset plus count could wrap
  // around. With 10 bytes and offset 4, a count of 6 passes and 7 throws.
  if (inputOffset > input.size() || count > input.size() - inputOffset || outputOffset > output.size() ||
      count > output.size() - outputOffset) {
    throw std::out_of_range("session security: offset or count outside the buffer");
  }
  keystream->Transform(input.subspan(inputOffset, count), output.subspan(outputOffset, count));
}

void SecurityContext::Encrypt(std::span<const uint8_t> input, std::span<uint8_t> output) {
  // The output may be longer than the input, and only its first input.size() bytes are handed on.
  // A shorter one throws.
  Transform(sending_.get(), input, 0, input.size(), output, 0);
}

void SecurityContext::Encrypt(std::span<const uint8_t> input, std::size_t inputOffset, std::size_t count,
                              std::span<uint8_t> output, std::size_t outputOffset) {
  Transform(sending_.get(), input, inputOffset, count, output, outputOffset);
}

void SecurityContext::Decrypt(std::span<const uint8_t> input, std::span<uint8_t> output) {
  Transform(receiving_.get(), input, 0, input.size(), output, 0);
}

void SecurityContext::Decrypt(std::span<const uint8_t> input, std::size_t inputOffset, std::size_t count,
                              std::span<uint8_t> output, std::size_t outputOffset) {
  Transform(receiving_.get(), input, inputOffset, count, output, outputOffset);
}

// ---- queries

std::string SecurityContext::CipherName() const {
  return transport::CipherCode::Name(cipherCode_);
}

std::vector<uint8_t> SecurityContext::InitiatorNonce() const {
  // The locally generated nonce belongs to the initiator only when this side is the initiator, so
  // both peers get the same bytes from this call.
  return isInitiator_ ? ownNonce_ : peerNonce_;
}

std::vector<uint8_t> SecurityContext::ResponderNonce() const {
  return isInitiator_ ? peerNonce_ : ownNonce_;
}

// The responder sends with K3/K5 and the initiator with K4/K6 (the responder takes the part TLS gives
// the client).
SecureBytes SecurityContext::SendingKey() const {
  // K3 is keys_[2], as the array counts from zero. An initiator sends with keys_[3], and the
  // responder's ReceivingKey returns keys_[3] as well; changing one accessor alone would break
  // decryption.
  return keys_[isInitiator_ ? 3 : 2];
}
SecureBytes SecurityContext::ReceivingKey() const {
  return keys_[isInitiator_ ? 2 : 3];
}
SecureBytes SecurityContext::SendingIvMaterial() const {
  // Follows the same pairing two places further on: the initiator sends with keys_[5], which the
  // responder uses for receiving.
  return keys_[isInitiator_ ? 5 : 4];
}
SecureBytes SecurityContext::ReceivingIvMaterial() const {
  return keys_[isInitiator_ ? 4 : 5];
}

int32_t SecurityContext::CipherKeyLength(uint16_t code) {
  return transport::CipherCode::KeyLength(code);
}

}  // namespace tarvex::transport
