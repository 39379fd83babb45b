// NTLM client in connection-oriented mode: NEGOTIATE, then the AUTHENTICATE that answers the peer's
// CHALLENGE with an NTLMv2 response, then signing and checking of messages with the two keys derived
// from the session key.
//
// States: 0 created (or reset), 1 NEGOTIATE produced, 2 CHALLENGE read, 3 AUTHENTICATE built,
// 4 established. An operation outside its state throws InvalidOperationException naming the state, which
// stays as it was. A malformed CHALLENGE throws NtlmFormatException and leaves the client in state 1.
// One caller at a time.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "foundation/logging/log_source.h"
#include "transport/security/ntlm_signer.h"

namespace tarvex::transport {

class NtlmClient {
 public:
  // UNICODE, OEM, REQUEST_TARGET, NTLM, OEM_DOMAIN_SUPPLIED, EXTENDED_SESSIONSECURITY, 128.
  static constexpr uint32_t kBaseNegotiateFlags = 0x20081207;
  // Added to every NEGOTIATE: NTLMSSP_NEGOTIATE_SIGN.
  static constexpr uint32_t kExtraFlags = 0x10;
  static constexpr std::size_t kNegotiateMessageLength = 32;

  NtlmClient();

  std::vector<uint8_t> Negotiate();
  std::vector<uint8_t> Authenticate(std::span<const uint8_t> challenge, std::string_view domain,
                                    std::string_view userName, std::string_view password);
  std::array<uint8_t, NtlmSigner::kSignatureLength> Sign(std::span<const uint8_t> message);
  // False for a wrong signature; the receiving sequence advances either way.
  bool Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature);

  // Back to state 0 with both signers dropped.
  void Reset();
  int32_t State() const { return state_; }

  // The MS-NLMP name of one flag bit; the reserved bits share one name, anything else gets a default.
  static std::string_view FlagName(uint32_t flag);

 private:
  void RequireState(int32_t expected, std::string_view operation) const;
  void LogFlags(std::string_view label, uint32_t flags) const;

  std::optional<NtlmSigner> sendingSigner_;
  std::optional<NtlmSigner> receivingSigner_;
  int32_t state_ = 0;
  foundation::LogSource log_;
};

}  // namespace tarvex::transport
