/*
 * Drives pairs of SecurityContext objects through the handshake in one process and checks what
 * each end reports, derives, refuses and wipes. The Handshake struct holds both ends and the
 * records that pass between them; its Request, Respond and Finish steps run in that order, so a
 * test can alter a record between two steps. Parameterised suites repeat one body over ciphers,
 * altered answers and malformed requests. Where exact key bytes matter, a fixed key agreement
 * stands in for Diffie-Hellman and OpenSSL recomputes the PRF, the transcript hash and the HMAC
 * independently. The last tests cover the forwarding of authentication calls and the absence of
 * secrets from the log.
 */
#include "transport/security/security_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>

#include "foundation/logging/testing/log_test_fixture.h"
#include "transport/common/transport_exceptions.h"
#include "transport/security/cipher_code.h"
#include "transport/security/invalid_operation_text.h"
#include "transport/security/ntlm_v2_response.h"
#include "transport/security/session_security_constants.h"
#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using Constants = SessionSecurityConstants;
using testing::ErrorOf;
using ::testing::HasSubstr;
using testing::FindLogged;
using testing::ToHex;

constexpr std::string_view kSharedText = "shared text";

// Encodes codes as the responder reads them, low byte first: 0x4135 becomes 0x35, 0x41. It goes
// round SetOffer, so a responder can be shown an offer the initiator never made.
std::vector<uint8_t> Offer(std::initializer_list<uint16_t> codes) {
  return CipherCode::ToBytes(std::vector<uint16_t>(codes));
}

// An initiator and a responder carried through the handshake in one process.
struct Handshake {
  SecurityContext initiator;
  SecurityContext responder;
  // The records below are written by one end and read by the other. Tests change them between
  // steps to imitate damage or substitution on the way.
  KeyExchangeRequest request;
  std::vector<uint16_t> offer;
  KeyExchangeResponse response;
  KeyExchangeProof proof;
  uint16_t code = 0;
  bool verified = false;

  // Both contexts get null factories here, so the built-in Diffie-Hellman runs with fresh values.
  Handshake() = default;
  Handshake(std::shared_ptr<KeyAgreementFactory> initiatorAgreement,
            std::shared_ptr<KeyAgreementFactory> responderAgreement)
      : initiator(std::move(initiatorAgreement)), responder(std::move(responderAgreement)) {}

  // The initiator offers codes (none: its default offer).
  void Request(std::vector<uint16_t> codes = {}) {
    // An empty list skips SetOffer altogether, which leaves the default offer in place instead of
    // replacing it with nothing.
    if (!codes.empty()) initiator.SetOffer(std::move(codes));
    initiator.InitiatorStep(request, offer);
  }
  // The offer bytes are a separate argument, not taken from the offer member, so the responder can
  // be given something else than was sent. The later proof verifies only if both ends saw the same
  // offer.
  void Respond(std::span<const uint8_t> offerBytes, std::string_view text = kSharedText) {
    responder.ResponderStepWithProof(request, offerBytes, text, response, proof, code);
  }
  // The text must match the one given to Respond for the proof to verify. ProcessKeyExchange may
  // also throw, and then Complete is not reached.
  void Finish(std::string_view text = kSharedText) {
    initiator.ProcessKeyExchange(response, proof, code, text, verified);
    // The responder cannot tell by itself whether the initiator accepted its proof. Without this
    // call it stays without ciphers.
    if (verified) responder.Complete(true);
  }
  // Needs at least one code: with none, the initiator would send its default offer while the
  // responder received an empty one.
  void Run(std::vector<uint16_t> codes) {
    Request(codes);
    Respond(CipherCode::ToBytes(codes));
    Finish();
  }
};

class SecurityContextCipherTest : public ::testing::TestWithParam<uint16_t> {};

TEST_P(SecurityContextCipherTest, BothEndsAgreeAndRoundTripEachDirection) {
  const uint16_t code = GetParam();
  Handshake h;
  h.Run({code});
  ASSERT_TRUE(h.verified);
  EXPECT_EQ(h.code, code);
  EXPECT_TRUE(h.initiator.IsDone());
  EXPECT_TRUE(h.responder.IsDone());
  EXPECT_EQ(h.initiator.CipherName(), CipherCode::Name(code));
  EXPECT_EQ(h.initiator.KeyLength(), CipherCode::KeyLength(code));
  EXPECT_EQ(h.initiator.InitiatorNonce(), h.responder.InitiatorNonce());
  EXPECT_EQ(h.initiator.ResponderNonce(), h.responder.ResponderNonce());
  // What one end sends with, the other must receive with. The next check makes sure the two
  // directions do not simply use one key.
  EXPECT_EQ(h.initiator.SendingKey(), h.responder.ReceivingKey());
  EXPECT_NE(h.initiator.SendingKey(), h.initiator.ReceivingKey());

  // 1000 bytes are 62 AES blocks and 8 bytes over, so each round after the first starts at a
  // different point of the keystream than a block boundary would give: round two starts at byte
  // 1000, in the middle of block 63.
  std::vector<uint8_t> plain(1000);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<uint8_t>(i);
  // Later rounds prove that the keystream position carries over between calls. Sender and receiver
  // of a direction must consume the same number of bytes, or all that follows decrypts wrongly.
  for (int round = 0; round < 3; ++round) {
    std::vector<uint8_t> up(plain.size()), down(plain.size());
    h.initiator.Encrypt(plain, up);
    h.responder.Encrypt(plain, down);
    EXPECT_NE(up, plain);
    // Both ends encrypt the same plain text, so equal output could only come from equal
    // keystreams.
    EXPECT_NE(up, down) << "the two directions share a keystream";
    std::vector<uint8_t> upPlain(plain.size()), downPlain(plain.size());
    // The receiver reads in other pieces than the sender wrote.
    h.responder.Decrypt(up, 0, 333, upPlain, 0);
    // The cut at 333 falls inside a block (20 AES blocks and 13 bytes; 41 Triple DES blocks and 5
    // bytes), so the rest of that keystream block must be kept for this second call.
    h.responder.Decrypt(up, 333, 667, upPlain, 333);
    h.initiator.Decrypt(down, downPlain);
    EXPECT_EQ(upPlain, plain);
    EXPECT_EQ(downPlain, plain);
  }
}

INSTANTIATE_TEST_SUITE_P(Codes, SecurityContextCipherTest,
                         ::testing::Values(CipherCode::kTripleDes, CipherCode::kAes128, CipherCode::kAes192,
                                           CipherCode::kAes256, CipherCode::kRc4),
                         [](const ::testing::TestParamInfo<uint16_t>& info) {
                           return std::string(info.param == CipherCode::kTripleDes
                                                  ? "TripleDes"
                                                  : CipherCode::Name(info.param));
                         });

TEST(SecurityContextTest, TheInitiatorOffersTheSupportedListAndAesWins) {
  Handshake h;
  h.Request();
  // The order is part of the expectation: the responder follows the offer's order, so 0x4134 in
  // first place is what makes AES-256 the result below.
  EXPECT_EQ(h.offer, (std::vector<uint16_t>{0x4134, 0x4133, 0x4132, 0x3333, 0x5232}));
  EXPECT_EQ(h.request.Prime, std::vector<uint8_t>(Constants::kPrime.begin(), Constants::kPrime.end()));
  EXPECT_EQ(h.request.Generator, std::vector<uint8_t>{5});
  EXPECT_EQ(h.request.Nonce.size(), 32u);
  h.Respond(CipherCode::ToBytes(h.offer));
  EXPECT_EQ(h.code, CipherCode::kAes256);
}

TEST(SecurityContextTest, TheOffersOrderDecides) {
  // The same two ciphers in both orders: if the responder applied a preference of its own, one of
  // the two passes would fail.
  for (auto [first, second] : {std::pair{CipherCode::kAes256, CipherCode::kAes128},
                               std::pair{CipherCode::kAes128, CipherCode::kAes256}}) {
    Handshake h;
    h.Request();
    KeyExchangeResponse response;
    uint16_t code = 0;
    // Uses the text form of the offer. The unknown name ZZ between the two must be skipped without
    // shifting the reading of the name after it.
    h.responder.ResponderStep(h.request, CipherCode::Name(first) + "ZZ" + CipherCode::Name(second), response,
                              code);
    EXPECT_EQ(code, first);
  }
}

TEST(SecurityContextTest, NoCommonCipherIsRefused) {
  Handshake h;
  h.Request();
  EXPECT_EQ(ErrorOf([&] { h.Respond(Offer({0x4135, 0x1111})); }), SecurityContext::kNoCommonCipherMessage);
  // The refusal comes before the responder counts as started.
  EXPECT_FALSE(h.responder.IsStarted());
  bool verified = true;
  // The response and proof are empty, yet the error names the cipher: an unsupported code is
  // rejected before the nonce and the public value are looked at.
  EXPECT_EQ(ErrorOf([&] { h.initiator.ProcessKeyExchange({}, {}, 0x4135, kSharedText, verified); }),
            SecurityContext::kNoCommonCipherMessage);
}

TEST(SecurityContextTest, KeyBlockHasSixKeysOfTheCiphersLength) {
  // Six keys of 24 bytes make 144 for Triple DES, six of 32 make 192 for AES-256.
  for (auto [code, blockLength] :
       {std::pair{CipherCode::kTripleDes, 144}, std::pair{CipherCode::kAes256, 192}}) {
    Handshake h;
    h.Run({code});
    const std::size_t keyLength = h.initiator.SendingKey().size();
    EXPECT_EQ(static_cast<int>(keyLength) * 6, blockLength);
    // The IV material is a whole key of the block, K5 or K6, so it has the cipher's key length and
    // not its block length.
    EXPECT_EQ(h.initiator.SendingIvMaterial().size(), keyLength);
  }
}

// A tampered or mismatched proof fails the handshake: no cipher, not done, nothing encrypts.
struct ProofCase {
  const char* name;
  // Runs after the responder has answered and before the initiator reads the answer, and may
  // change any record or the code.
  std::function<void(Handshake&)> tamper;
};

class SecurityContextProofTest : public ::testing::TestWithParam<ProofCase> {};

TEST_P(SecurityContextProofTest, FailsTheHandshake) {
  Handshake h;
  h.Request({CipherCode::kAes128});
  h.Respond(Offer({CipherCode::kAes128}));
  GetParam().tamper(h);
  // Called directly instead of through Finish, because the responder's state plays no part here. A
  // mismatch is reported through verified and does not throw.
  h.initiator.ProcessKeyExchange(h.response, h.proof, h.code, kSharedText, h.verified);
  EXPECT_FALSE(h.verified);
  EXPECT_FALSE(h.initiator.IsDone());
  EXPECT_TRUE(h.initiator.SendingKey().empty()) << "keys of a failed handshake are wiped";
  std::vector<uint8_t> data(8);
  EXPECT_EQ(ErrorOf([&] { h.initiator.Encrypt(data, data); }), SecurityContext::kNoCiphersMessage);
  // Failure is final: the same context refuses another answer, so a caller cannot keep trying
  // proofs against one request.
  EXPECT_EQ(
      ErrorOf([&] { h.initiator.ProcessKeyExchange(h.response, h.proof, h.code, kSharedText, h.verified); }),
      SecurityContext::kFailedMessage);
}

// Each case keeps the values well formed enough to pass the range, nonce and cipher checks, so
// that it is the proof comparison that fails. A shortened or empty MAC counts as a mismatch, and
// the altered nonce still has 32 bytes.
INSTANTIATE_TEST_SUITE_P(
    Tampering, SecurityContextProofTest,
    ::testing::Values(ProofCase{"MacByte", [](Handshake& h) { h.proof.Mac[7] ^= 1; }},
                      ProofCase{"MacTruncated", [](Handshake& h) { h.proof.Mac.pop_back(); }},
                      ProofCase{"MacEmpty", [](Handshake& h) { h.proof.Mac.clear(); }},
                      ProofCase{"DataByte", [](Handshake& h) { h.proof.Data[0] ^= 1; }},
                      ProofCase{"ResponderNonce", [](Handshake& h) { h.response.Nonce[31] ^= 1; }},
                      // An on-path party answers for the responder to a rewritten offer: the responder's
                      // proof covers the offer it saw, which the initiator never sent.
                      ProofCase{"OfferRewritten",
                                [](Handshake& h) {
                                  SecurityContext responder;
                                  uint16_t code = 0;
                                  // A second, genuine responder answers the same request with the
                                  // right shared text, so its proof is valid for its own view.
                                  // Only the offer in its transcript differs from the one the
                                  // initiator hashed.
                                  responder.ResponderStepWithProof(h.request, Offer({CipherCode::kRc4}),
                                                                   kSharedText, h.response, h.proof, code);
                                  h.code = code;
                                }},
                      ProofCase{"OfferWidened",
                                [](Handshake& h) {
                                  SecurityContext responder;
                                  uint16_t code = 0;
                                  // Here the initiator's real cipher is still in the offer, but
                                  // Triple DES stands before it and is chosen. The replaced
                                  // response, proof and code belong together, which leaves the
                                  // transcript to reveal the added entry.
                                  responder.ResponderStepWithProof(
                                      h.request, Offer({CipherCode::kTripleDes, CipherCode::kAes128}),
                                      kSharedText, h.response, h.proof, code);
                                  h.code = code;
                                }},
                      // A code of the same key length swapped on the way back.
                      ProofCase{"CodeSwapped", [](Handshake& h) { h.code = CipherCode::kRc4; }},
                      ProofCase{"OtherSharedText",
                                [](Handshake& h) {
                                  SecurityContext other;
                                  KeyExchangeResponse response;
                                  KeyExchangeProof proof;
                                  uint16_t code = 0;
                                  // The response has to be taken over with the proof, since this
                                  // responder has its own nonce and public value. The code stays
                                  // as it was: the same one-entry offer gives AES-128 again. That
                                  // leaves the shared text as the only difference.
                                  other.ResponderStepWithProof(h.request, Offer({CipherCode::kAes128}),
                                                               "other text", response, proof, code);
                                  h.response = response;
                                  h.proof = proof;
                                }}),
    [](const ::testing::TestParamInfo<ProofCase>& info) { return std::string(info.param.name); });

// Returns the built-in prime with its last byte moved by delta: -1 gives an ending of 0xFE, -2
// gives 0xFD. A positive delta would wrap the last byte to a small value without carrying.
std::vector<uint8_t> PrimePlus(int delta) {
  std::vector<uint8_t> p(Constants::kPrime.begin(), Constants::kPrime.end());
  p.back() = static_cast<uint8_t>(p.back() + delta);  // the prime ends in 0xFF: no carry for -2..0
  return p;
}

struct RequestCase {
  const char* name;
  // Edits a request that a real initiator has just produced, so everything the case leaves alone
  // is valid.
  std::function<void(KeyExchangeRequest&)> change;
  std::string_view message;
};

class SecurityContextRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(SecurityContextRequestTest, ResponderRefusesIt) {
  Handshake h;
  h.Request();
  GetParam().change(h.request);
  EXPECT_EQ(ErrorOf([&] { h.Respond(Offer({CipherCode::kAes128})); }), GetParam().message);
  // A refused request must leave the responder unstarted, with no half-made handshake behind it.
  EXPECT_FALSE(h.responder.IsStarted());
}

// The public values sit on the edges of the allowed range 1 < y < p - 1: 0 and 1 below it, p - 1
// and p above it. The nonce case drops one byte, leaving 31.
INSTANTIATE_TEST_SUITE_P(
    Requests, SecurityContextRequestTest,
    ::testing::Values(
        RequestCase{"OtherPrime", [](auto& r) { r.Prime = PrimePlus(-2); },
                    SecurityContext::kForeignGroupMessage},
        RequestCase{"SmallPrime", [](auto& r) { r.Prime = {0x17}; }, SecurityContext::kForeignGroupMessage},
        RequestCase{"GeneratorTwo", [](auto& r) { r.Generator = {2}; },
                    SecurityContext::kForeignGroupMessage},
        RequestCase{"PublicZero", [](auto& r) { r.PublicValue = {0}; },
                    SecurityContext::kBadPublicValueMessage},
        RequestCase{"PublicOne", [](auto& r) { r.PublicValue = {1}; },
                    SecurityContext::kBadPublicValueMessage},
        RequestCase{"PublicPMinusOne", [](auto& r) { r.PublicValue = PrimePlus(-1); },
                    SecurityContext::kBadPublicValueMessage},
        RequestCase{"PublicP", [](auto& r) { r.PublicValue = PrimePlus(0); },
                    SecurityContext::kBadPublicValueMessage},
        RequestCase{"ShortNonce", [](auto& r) { r.Nonce.pop_back(); }, SecurityContext::kBadNonceMessage}),
    [](const ::testing::TestParamInfo<RequestCase>& info) { return std::string(info.param.name); });

TEST(SecurityContextTest, LeadingZerosOnTheGroupAreTheSameGroup) {
  Handshake h;
  h.Request({CipherCode::kAes128});
  // The request is padded after the initiator built it, so the two ends hold different bytes for
  // the same numbers. The proof can verify only if the transcript takes the group in one form on
  // both ends; hashing the received bytes as they came would break it.
  h.request.Prime.insert(h.request.Prime.begin(), 0);
  h.request.Generator = {0, 5};
  h.Respond(Offer({CipherCode::kAes128}));
  h.Finish();
  EXPECT_TRUE(h.verified);
}

TEST(SecurityContextTest, InitiatorRefusesAnOutOfRangeResponderValue) {
  // One value from each side of the range: 1 is just too small and p - 1 just too large.
  for (const std::vector<uint8_t>& bad : {std::vector<uint8_t>{1}, PrimePlus(-1)}) {
    Handshake h;
    h.Request();
    h.Respond(Offer({CipherCode::kAes128}));
    h.response.PublicValue = bad;
    // An out-of-range value throws, unlike a wrong proof, which only clears verified. Both leave
    // the context failed, as the second attempt shows.
    EXPECT_EQ(ErrorOf([&] { h.Finish(); }), SecurityContext::kBadPublicValueMessage);
    EXPECT_FALSE(h.initiator.IsDone());
    EXPECT_EQ(ErrorOf([&] { h.Finish(); }), SecurityContext::kFailedMessage);
  }
}

TEST(SecurityContextTest, StepsOutOfOrderOrRoleAreRefused) {
  Handshake h;
  bool verified = false;
  EXPECT_EQ(ErrorOf([&] { h.initiator.ProcessKeyExchange({}, {}, CipherCode::kAes128, "", verified); }),
            SecurityContext::kNotStartedMessage);
  EXPECT_EQ(ErrorOf([&] { h.responder.Complete(true); }), SecurityContext::kNotStartedMessage);
  // Complete(false) is accepted even before the handshake has started, while Complete(true) is
  // not.
  EXPECT_NO_THROW(h.responder.Complete(false));
  h.Request({CipherCode::kAes128});
  // Called without codes, so SetOffer is skipped and the error comes from InitiatorStep itself.
  EXPECT_EQ(ErrorOf([&] { h.Request(); }), SecurityContext::kAlreadyStartedMessage);
  h.Respond(Offer({CipherCode::kAes128}));
  EXPECT_EQ(ErrorOf([&] { h.Respond(Offer({CipherCode::kAes128})); }),
            SecurityContext::kAlreadyStartedMessage);
  EXPECT_EQ(
      ErrorOf([&] { h.responder.ProcessKeyExchange(h.response, h.proof, h.code, kSharedText, verified); }),
      SecurityContext::kWrongRoleMessage);
  EXPECT_EQ(ErrorOf([&] { h.initiator.Complete(true); }), SecurityContext::kWrongRoleMessage);
  std::vector<uint8_t> data(4);
  // The responder has derived its keys by now, but has no ciphers until Complete(true), so it
  // cannot protect data before the caller has accepted the peer.
  EXPECT_EQ(ErrorOf([&] { h.responder.Encrypt(data, data); }), SecurityContext::kNoCiphersMessage);
  h.Finish();
  ASSERT_TRUE(h.verified);
  // ProcessKeyExchange throws first here, so Finish does not go on to Complete; the responder is
  // therefore checked on its own in the next line.
  EXPECT_EQ(ErrorOf([&] { h.Finish(); }), SecurityContext::kAlreadyDoneMessage);
  EXPECT_EQ(ErrorOf([&] { h.responder.Complete(true); }), SecurityContext::kAlreadyDoneMessage);
}

TEST(SecurityContextTest, HandshakeSecretsAreWipedOnceDone) {
  Handshake h;
  h.Request({CipherCode::kAes256});
  h.Respond(Offer({CipherCode::kAes256}));
  EXPECT_TRUE(h.responder.HoldsHandshakeSecrets()) << "the proof key is needed until the initiator answers";
  h.Finish();
  ASSERT_TRUE(h.verified);
  EXPECT_FALSE(h.initiator.HoldsHandshakeSecrets());
  EXPECT_FALSE(h.responder.HoldsHandshakeSecrets());
  // The ciphers keep working on their own copies.
  std::vector<uint8_t> data{1, 2, 3}, sealed(3), opened(3);
  h.initiator.Encrypt(data, sealed);
  h.responder.Decrypt(sealed, opened);
  EXPECT_EQ(opened, data);
}

TEST(SecurityContextTest, OffsetsOutsideTheBuffersAreRefused) {
  Handshake h;
  h.Run({CipherCode::kAes128});
  std::vector<uint8_t> in(10), out(10);
  // 5 + 6 = 11 exceeds the 10 input bytes; in the next line the same sum exceeds the output.
  EXPECT_THROW(h.initiator.Encrypt(in, 5, 6, out, 0), std::out_of_range);
  EXPECT_THROW(h.initiator.Encrypt(in, 0, 6, out, 5), std::out_of_range);
  // An offset past the end is refused even with a count of zero.
  EXPECT_THROW(h.initiator.Encrypt(in, 11, 0, out, 0), std::out_of_range);
  // 1 + SIZE_MAX wraps round to 0, so a check that added offset and count would let this through.
  // The count has to be compared with what remains after the offset.
  EXPECT_THROW(h.initiator.Encrypt(in, 1, SIZE_MAX, out, 0), std::out_of_range);
  // The form without offsets checks the output too: 9 bytes cannot take 10.
  EXPECT_THROW(h.initiator.Encrypt(in, std::span<uint8_t>(out).first(9)), std::out_of_range);
}

// A key agreement that hands out a fixed public value and secret, so the test can rebuild the keys.
class FixedAgreement final : public KeyAgreement {
 public:
  // The list belongs to the factory and is not owned here, so the factory must outlive the
  // agreement. SecurityContext ensures that by holding the factory and declaring it before the
  // agreement.
  explicit FixedAgreement(std::vector<std::vector<uint8_t>>* groups) : groups_(groups) {}
  // Appends three entries a call: prime, generator and private length. The tests compare the whole
  // list, so a second call on the same factory would show as extra entries.
  void SetGroup(std::span<const uint8_t> prime, std::span<const uint8_t> generator,
                int32_t privateLength) override {
    groups_->push_back(std::vector<uint8_t>(prime.begin(), prime.end()));
    groups_->push_back(std::vector<uint8_t>(generator.begin(), generator.end()));
    groups_->push_back({static_cast<uint8_t>(privateLength)});
  }
  // 2 is the smallest value that passes the check 1 < y < p - 1.
  std::vector<uint8_t> PublicValue() const override { return {2}; }
  // Ignores the peer's value and returns the same secret on both ends, so they still agree
  // although no real exchange took place.
  SecureBytes Agree(std::span<const uint8_t>) override {
    const std::vector<uint8_t> z = Secret();
    return SecureBytes(z.begin(), z.end());
  }
  void Dispose() override {}
  // An odd length, so the PRF's two halves overlap.
  static std::vector<uint8_t> Secret() {
    // Of 255 bytes each half takes 128: bytes 0 to 127 and 127 to 254, with byte 127 in both. An
    // even length would not exercise that shared byte.
    std::vector<uint8_t> z(255);
    for (std::size_t i = 0; i < z.size(); ++i) z[i] = static_cast<uint8_t>(i ^ 0x5C);
    return z;
  }

 private:
  std::vector<std::vector<uint8_t>>* groups_;
};

class FixedAgreementFactory final : public KeyAgreementFactory {
 public:
  std::unique_ptr<KeyAgreement> Create() override { return std::make_unique<FixedAgreement>(&groups); }
  std::vector<std::vector<uint8_t>> groups;
};

// An independent reference for the PRF. The seed is the label followed by a and then b, so the
// order of the two nonces matters to the caller.
std::vector<uint8_t> OpensslTls1Prf(std::span<const uint8_t> secret, std::string_view label,
                                    std::span<const uint8_t> a, std::span<const uint8_t> b,
                                    std::size_t length) {
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "TLS1-PRF", nullptr);
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  // This combined digest name selects the TLS 1.0 form, which XORs an MD5 and a SHA-1 stream,
  // instead of the single-hash form of TLS 1.2.
  char digest[] = "MD5-SHA1";
  // The parameter constructors take non-const pointers and store them without copying, so these
  // copies must live until the derivation has run.
  std::vector<uint8_t> labelBytes(label.begin(), label.end());
  std::vector<uint8_t> first(a.begin(), a.end()), second(b.begin(), b.end());
  // OpenSSL joins repeated seed parameters in the order given, which makes label, a and b one
  // seed.
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SECRET, const_cast<uint8_t*>(secret.data()),
                                        secret.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, labelBytes.data(), labelBytes.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, first.data(), first.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SEED, second.data(), second.size()),
      OSSL_PARAM_construct_end()};
  std::vector<uint8_t> out(length);
  EXPECT_EQ(EVP_KDF_derive(ctx, out.data(), out.size(), params), 1);
  EVP_KDF_CTX_free(ctx);
  EVP_KDF_free(kdf);
  return out;
}

TEST(SecurityContextTest, KeysAndProofFollowTheTls1PrfAndTheSharedConstants) {
  auto initiatorAgreement = std::make_shared<FixedAgreementFactory>();
  auto responderAgreement = std::make_shared<FixedAgreementFactory>();
  Handshake h(initiatorAgreement, responderAgreement);
  h.Run({CipherCode::kAes192});
  ASSERT_TRUE(h.verified);

  const std::vector<uint8_t> prime(Constants::kPrime.begin(), Constants::kPrime.end());
  // One SetGroup call per end: the built-in prime, generator 5 and private length 0.
  EXPECT_EQ(initiatorAgreement->groups, (std::vector<std::vector<uint8_t>>{prime, {5}, {0}}));
  EXPECT_EQ(responderAgreement->groups, (std::vector<std::vector<uint8_t>>{prime, {5}, {0}}));

  const std::vector<uint8_t> in = h.initiator.InitiatorNonce(), rn = h.initiator.ResponderNonce();
  // The nonce order differs between the two derivations: responder first for the master secret,
  // initiator first for the key block. Swapping either changes every key.
  const std::vector<uint8_t> master =
      OpensslTls1Prf(FixedAgreement::Secret(), Constants::kMasterSecretLabel, rn, in, 48);
  const std::vector<uint8_t> block =
      OpensslTls1Prf(master, Constants::kKeyExpansionLabel, in, rn, std::size_t{6} * 24);
  // Numbers the keys from 1 as K1..K6 are: k(3) is bytes 48 to 71 of the block.
  const auto k = [&](int n) {
    return ToHex(std::span(block).subspan(static_cast<std::size_t>(n - 1) * 24, 24));
  };

  // The responder sends with K3 and K5, the initiator with K4 and K6. Handing each end its own
  // pair keeps the directions apart.
  EXPECT_EQ(ToHex(h.responder.SendingKey()), k(3));
  EXPECT_EQ(ToHex(h.responder.SendingIvMaterial()), k(5));
  EXPECT_EQ(ToHex(h.initiator.SendingKey()), k(4));
  EXPECT_EQ(ToHex(h.initiator.SendingIvMaterial()), k(6));
  EXPECT_EQ(ToHex(h.initiator.ReceivingKey()), k(3));
  EXPECT_EQ(ToHex(h.responder.ReceivingIvMaterial()), k(6));

  // Transcript = SHA-256 of the offer text, the code and the group, public values and nonces, each
  // length-prefixed (32-bit little-endian) except the code (16-bit little-endian).
  std::vector<uint8_t> transcript;
  // The length prefix fixes where each field ends, so bytes cannot move from one field to the next
  // and leave the hash unchanged.
  const auto field = [&](std::span<const uint8_t> bytes) {
    const auto n = static_cast<uint32_t>(bytes.size());
    for (int shift = 0; shift < 32; shift += 8) transcript.push_back(static_cast<uint8_t>(n >> shift));
    transcript.insert(transcript.end(), bytes.begin(), bytes.end());
  };
  // The transcript holds the offer as text although the responder was given bytes. The text is
  // 0x41, 0x33 and the code after it 0x33, 0x41, low byte first, so the two are not
  // interchangeable.
  const std::string offerText = "A3";
  field(std::span(reinterpret_cast<const uint8_t*>(offerText.data()), offerText.size()));
  transcript.push_back(0x33);
  transcript.push_back(0x41);
  field(prime);
  field(std::vector<uint8_t>{5});
  field(h.request.PublicValue);
  field(h.response.PublicValue);
  field(in);
  field(rn);
  unsigned char transcriptHash[32];
  SHA256(transcript.data(), transcript.size(), transcriptHash);
  EXPECT_EQ(ToHex(h.initiator.TranscriptHash()), ToHex(std::span<const uint8_t>(transcriptHash, 32)));
  EXPECT_EQ(h.initiator.TranscriptHash(), h.responder.TranscriptHash());

  // Proof = HMAC-SHA256(K2, UTF-16LE(shared text + proof text) || data || transcript hash).
  std::vector<uint8_t> input;
  // A character followed by a zero byte is UTF-16LE for ASCII text only.
  for (char ch : std::string(kSharedText) + std::string(Constants::kProofText)) {
    input.push_back(static_cast<uint8_t>(ch));
    input.push_back(0);
  }
  input.insert(input.end(), h.proof.Data.begin(), h.proof.Data.end());
  input.insert(input.end(), transcriptHash, transcriptHash + 32);
  // K2 is the second 24-byte key, bytes 24 to 47. It is cut from the recomputed block because the
  // contexts have wiped theirs by now.
  const std::vector<uint8_t> k2(block.begin() + 24, block.begin() + 48);
  unsigned char mac[32];
  unsigned int macLength = 0;
  HMAC(EVP_sha256(), k2.data(), static_cast<int>(k2.size()), input.data(), input.size(), mac, &macLength);
  EXPECT_EQ(ToHex(h.proof.Mac), ToHex(std::span<const uint8_t>(mac, macLength)));
}

// Authentication forwarding.
class RecordingAuthenticator final : public Authenticator {
 public:
  // Shares the factory's list, so creation and later calls appear in one sequence and their order
  // can be checked.
  explicit RecordingAuthenticator(std::vector<std::string>* calls) : calls_(calls) {}
  void SetCredentials(std::string_view, std::string_view user, std::string_view) override {
    calls_->push_back("credentials " + std::string(user));
  }
  void Initialize() override { calls_->push_back("initialize"); }
  std::vector<uint8_t> Negotiate() override { return {1}; }
  // Echoes the challenge, which shows that the argument and the result both pass through
  // unchanged.
  std::vector<uint8_t> Authenticate(std::span<const uint8_t> challenge) override {
    return std::vector<uint8_t>(challenge.begin(), challenge.end());
  }
  std::vector<uint8_t> Sign(std::span<const uint8_t>) override { return {3}; }
  bool Verify(std::span<const uint8_t>, std::span<const uint8_t>) override { return true; }

 private:
  std::vector<std::string>* calls_;
};

class RecordingAuthenticatorFactory final : public AuthenticatorFactory {
 public:
  std::unique_ptr<Authenticator> Create(std::string_view, std::string_view user, std::string_view) override {
    calls.push_back("create " + std::string(user));
    return std::make_unique<RecordingAuthenticator>(&calls);
  }
  std::vector<std::string> calls;
};

TEST(SecurityContextAuthenticationTest, ForwardsToTheAuthenticatorItCreatesOnce) {
  auto factory = std::make_shared<RecordingAuthenticatorFactory>();
  SecurityContext context(nullptr, factory);
  EXPECT_EQ(ErrorOf([&] { context.Negotiate(); }), SecurityContext::kNotInitialisedMessage);
  context.SetCredentials("d", "first", "p");
  context.SetCredentials("d", "second", "p");
  // The first credentials go in through the factory's Create; the second reach the existing object
  // through SetCredentials. Initialize follows in both cases.
  EXPECT_EQ(factory->calls,
            (std::vector<std::string>{"create first", "initialize", "credentials second", "initialize"}));
  EXPECT_EQ(context.Negotiate(), std::vector<uint8_t>{1});
  EXPECT_EQ(context.Authenticate(std::vector<uint8_t>{7, 8}), (std::vector<uint8_t>{7, 8}));
  // Reset needs the built-in NTLM client, which does not exist while a factory supplies the
  // authenticator.
  EXPECT_EQ(ErrorOf([&] { context.Reset(); }), SecurityContext::kNotInitialisedMessage);
}

TEST(SecurityContextAuthenticationTest, BuiltInNtlmClientIsResetWithTheCredentials) {
  SecurityContext context;
  EXPECT_EQ(ErrorOf([&] { context.Negotiate(); }), SecurityContext::kNotInitialisedMessage);
  EXPECT_EQ(ErrorOf([&] { context.Reset(); }), SecurityContext::kNotInitialisedMessage);
  context.SetCredentials("Domain", "User", "Password");
  EXPECT_EQ(context.Negotiate().size(), 32u);
  // The first Negotiate moves the client on, so a second one is refused until new credentials or
  // Reset bring it back to the start.
  EXPECT_THAT(ErrorOf([&] { context.Negotiate(); }), HasSubstr("state 1"));
  context.SetCredentials("Domain", "User", "Password");
  EXPECT_EQ(context.Negotiate().size(), 32u);
  context.Reset();
  // Reset has wiped the credentials, yet the first message can still be made.
  EXPECT_EQ(context.Negotiate().size(), 32u);
}

class SecurityContextLogTest : public foundation::LogFixture {};

std::vector<uint8_t> Bytes(const SecureBytes& bytes) { return {bytes.begin(), bytes.end()}; }

TEST_F(SecurityContextLogTest, NoSecretReachesTheLog) {
  foundation::Log::SetLevel(4);
  foundation::Log::SetCategoryMask(-1);
  const std::string password = "Pa55word-secret";
  // The fixed agreement makes the agreed secret known, so the log can be searched for it and for
  // the master secret derived from it.
  Handshake h(std::make_shared<FixedAgreementFactory>(), std::make_shared<FixedAgreementFactory>());
  h.initiator.SetCredentials("Domain", "User", password);
  h.Request({CipherCode::kAes256});
  h.Respond(Offer({CipherCode::kAes256}), "text-secret");
  h.Finish("text-secret");
  ASSERT_TRUE(h.verified);
  Handshake failed;
  failed.Request({CipherCode::kAes256});
  failed.Respond(Offer({CipherCode::kAes256}), "text-secret");
  // A differing shared text also takes the failure path, which writes log lines of its own.
  failed.Finish("other-secret");
  std::string all;
  for (const auto& t : sink_->Texts()) all += t + "\n";
  // These two checks prove that both handshakes were logged; with an empty log the search for
  // secrets below would pass without meaning anything.
  EXPECT_THAT(all, HasSubstr("A4"));
  EXPECT_THAT(all, HasSubstr("did not verify"));

  const std::vector<uint8_t> in = h.initiator.InitiatorNonce(), rn = h.initiator.ResponderNonce();
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> secrets = {
      {"agreed secret", FixedAgreement::Secret()},
      {"master secret", OpensslTls1Prf(FixedAgreement::Secret(), Constants::kMasterSecretLabel, rn, in, 48)},
      {"initiator sending key", Bytes(h.initiator.SendingKey())},
      {"initiator receiving key", Bytes(h.initiator.ReceivingKey())},
      {"initiator sending IV", Bytes(h.initiator.SendingIvMaterial())},
      {"initiator receiving IV", Bytes(h.initiator.ReceivingIvMaterial())},
      {"responder sending key", Bytes(h.responder.SendingKey())},
      {"responder receiving key", Bytes(h.responder.ReceivingKey())},
      {"NT hash", Bytes(NtlmV2Response::NtHash(password))},
      {"password", {password.begin(), password.end()}},
  };
  for (const auto& [name, bytes] : secrets) EXPECT_EQ(FindLogged(all, bytes), std::nullopt) << name;
}

}  // namespace
}  // namespace tarvex::transport
