// The AUTHENTICATE message (type 3) that answers a CHALLENGE with an NTLMv2 response.
//
// Layout (integers little-endian; buffers are length u16, maximum length u16, offset u32):
//   0  8  signature "NTLMSSP\0"        36  8  user name buffer, offset 64 + D
//   8  4  message type, 3              44  8  workstation buffer, offset 64 + D + U
//  12  8  LM response buffer (empty)   52  8  session key buffer: empty, offset = message length
//  20  8  NT response buffer           60  4  negotiate flags
//  28  8  domain buffer, offset 64     64     domain, user, workstation, LM response, NT response
// Texts are UTF-16LE when the flags carry UNICODE, else the 8-bit form; none is uppercased. No MIC,
// no version and no encrypted session key are sent. The whole message must stay below 64 KiB, since
// its offsets are 16-bit values; a longer one throws NtlmFormatException.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/security/ntlm_challenge_message.h"
#include "transport/security/ntlm_v2_response.h"
#include "transport/security/secure_bytes.h"

namespace tarvex::transport {

class NtlmAuthenticateMessage {
 public:
  static constexpr std::size_t kHeaderLength = 64;

  struct Encoded {
    std::vector<uint8_t> Message;
    SecureBytes SessionKey;  // the session base key, also the exported key without key exchange
  };

  // Flags = NTLM | ALWAYS_SIGN, UNICODE or OEM as the challenge has UNICODE, EXTENDED_SESSIONSECURITY
  // when the challenge has it. Domain = the challenge's target name, workstation = this host's name,
  // user = the name of the user running the process.
  explicit NtlmAuthenticateMessage(NtlmChallengeMessage challenge);

  uint32_t Flags() const { return flags_; }
  const std::string& Domain() const { return domain_; }
  const std::string& UserName() const { return userName_; }
  const std::string& Workstation() const { return workstation_; }
  void SetDomain(std::string_view domain) { domain_ = domain; }
  void SetUserName(std::string_view userName) { userName_ = userName; }
  void SetWorkstation(std::string_view workstation) { workstation_ = workstation; }
  void SetPassword(std::string_view password) { password_.assign(password.begin(), password.end()); }

  // Builds the message with the NTLMv2 response over the current UTC time and a random client challenge.
  Encoded Encode() const;
  Encoded Encode(const NtlmV2Response::Inputs& inputs) const;

 private:
  NtlmChallengeMessage challenge_;
  uint32_t flags_ = 0;
  std::string domain_;
  std::string userName_;
  std::string workstation_;
  SecureBytes password_;
};

}  // namespace tarvex::transport
