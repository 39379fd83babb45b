// The NTLM response computations of MS-NLMP.
//
// Only level 3 (NTLMv2) is ever used to authenticate: NtlmAuthenticateMessage calls Compute with it
// and nothing offers another level. The LM, NTLMv1 and NTLM2-session-response computations stay
// here, checked against the published values, but no code path reaches them.
//
// Hash keys are 21 bytes: the 16-byte hash followed by five zero bytes, the form the DES response
// splits into three 7-byte DES keys. Every intermediate value is wiped after use.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "transport/security/ntlm_challenge_message.h"
#include "transport/security/secure_bytes.h"

namespace tarvex::transport {

class NtlmV2Response {
 public:
  static constexpr int kNtlmV2Level = 3;
  static constexpr std::size_t kHashKeyLength = 21;
  static constexpr std::size_t kBlobHeaderLength = 28;

  struct Result {
    std::vector<uint8_t> LmResponse;
    std::vector<uint8_t> NtResponse;
    SecureBytes SessionKey;
  };

  // The time and the client challenge (or NTLM2 nonce) of one computation; Compute without them takes
  // the current UTC time and 8 random bytes.
  struct Inputs {
    uint64_t FileTime = 0;
    std::array<uint8_t, 8> ClientChallenge{};
  };

  struct SigningKeys {
    SecureBytes ClientToServer;
    SecureBytes ServerToClient;
  };

  // LMOWFv1: the password uppercased, cut to 14 characters, in the 8-bit form.
  static SecureBytes LmHash(std::string_view password);
  // NTOWFv1: MD4 of the UTF-16LE password.
  static SecureBytes NtHash(std::string_view password);
  // DESL: the challenge under the three 7-byte parts of a 21-byte key.
  static std::array<uint8_t, 24> DesResponse(std::span<const uint8_t> hashKey21,
                                             std::span<const uint8_t, 8> challenge);
  // NTLM2 session response: LM = nonce and 16 zero bytes; NT = DESL(NT hash, MD5(challenge, nonce)[0..8]).
  // The session key is the key exchange key, HMAC-MD5(MD4(NT hash), challenge, nonce).
  static Result Ntlm2SessionResponse(std::span<const uint8_t> ntHashKey21,
                                     std::span<const uint8_t, 8> serverChallenge,
                                     std::span<const uint8_t, 8> clientNonce);

  // NTOWFv2: HMAC-MD5(NT hash, UTF-16LE(uppercase(user) followed by domain)); the domain keeps its case.
  static SecureBytes ResponseKeyV2(std::string_view password, std::string_view user, std::string_view domain);
  // The client blob: 1, 1, six zero bytes, time, client challenge, four zero bytes, target info.
  static std::vector<uint8_t> ClientBlob(uint64_t fileTime, std::span<const uint8_t, 8> clientChallenge,
                                         std::span<const uint8_t> targetInfo);
  // NT response = NTProofStr followed by the blob; session key = the session base key.
  static Result V2(std::span<const uint8_t> responseKey, std::span<const uint8_t, 8> serverChallenge,
                   std::span<const uint8_t> blob);

  // Responses by level: 0 LM and NTLMv1; 1 as 0 but the NTLM2 session response when the challenge has
  // extended session security; 2 NTLMv1 in both fields (same condition); 3 NTLMv2 without an LM
  // response. Any other level throws InvalidOperationException.
  static Result Compute(const NtlmChallengeMessage& challenge, int level, std::string_view user,
                        std::string_view password, std::string_view domain, const Inputs& inputs);
  static Result Compute(const NtlmChallengeMessage& challenge, int level, std::string_view user,
                        std::string_view password, std::string_view domain);

  // MD5 of the session key and each direction's signing magic constant (with its zero byte).
  static SigningKeys DeriveSigningKeys(std::span<const uint8_t> sessionKey);

  // The current time as 100 ns intervals since 1601-01-01 UTC.
  static uint64_t CurrentFileTime();
};

}  // namespace tarvex::transport
