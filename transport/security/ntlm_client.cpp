/*
 * Runs the client side of an NTLM handshake and then signs and checks messages with the keys that
 * come out of it. Negotiate builds a fixed 32-byte request; Authenticate parses the peer's reply,
 * has NtlmAuthenticateMessage encode the answer and turns the resulting session key into one
 * signer per direction. The integer state_ ties these together: each step demands one exact value
 * before it does any work. A failure after the challenge has been read leaves a state from which
 * only Reset leads on.
 */
#include "transport/security/ntlm_client.h"

#include <string>

#include "transport/common/transport_exceptions.h"
#include "transport/security/net_security_log.h"
#include "transport/security/ntlm_authenticate_message.h"
#include "transport/security/ntlm_challenge_message.h"
#include "transport/security/ntlm_flags.h"
#include "transport/security/ntlm_format_exception.h"
#include "transport/security/ntlm_v2_response.h"

namespace tarvex::transport {
namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};

// Writes little-endian whatever the host order, so 32 becomes 20 00 00 00. There is no bounds
// check: the caller must leave four bytes from at.
void PutU32(std::vector<uint8_t>& m, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

NtlmClient::NtlmClient() : log_(foundation::LogSource::For(NetSecurityLog::Component(), this)) {}

void NtlmClient::RequireState(int32_t expected, std::string_view operation) const {
  if (state_ != expected) {
    throw InvalidOperationException("NTLM: " + std::string(operation) + " is not allowed in state " +
                                    std::to_string(state_));
  }
}

std::vector<uint8_t> NtlmClient::Negotiate() {
  RequireState(0, "Negotiate");
  // 0x20081207 | 0x10 gives 0x20081217, the word sent at offset 12.
  const uint32_t flags = kBaseNegotiateFlags | kExtraFlags;
  // Domain and workstation are empty buffers whose offsets point just past the header.
  std::vector<uint8_t> message(kNegotiateMessageLength, 0);
  std::copy(std::begin(kSignature), std::end(kSignature), message.begin());
  PutU32(message, 8, 1);
  PutU32(message, 12, flags);
  // Only the offsets at 20 and 28 are written; the length fields before them, at 16 and 24, keep
  // the zeros the vector was filled with.
  PutU32(message, 20, static_cast<uint32_t>(kNegotiateMessageLength));
  PutU32(message, 28, static_cast<uint32_t>(kNegotiateMessageLength));
  LogFlags("NEGOTIATE", flags);
  state_ = 1;
  return message;
}

std::vector<uint8_t> NtlmClient::Authenticate(std::span<const uint8_t> challenge, std::string_view domain,
                                              std::string_view userName, std::string_view password) {
  RequireState(1, "Authenticate");
  NtlmChallengeMessage decoded;
  // state_ has not moved yet, so after a refused challenge the caller can pass another one without
  // repeating Negotiate. Only format errors are logged here; other exceptions pass through
  // unlogged.
  try {
    decoded = NtlmChallengeMessage::Parse(challenge);
  } catch (const NtlmFormatException& error) {
    log_.Warning(NetSecurityLog::kCategory, "NTLM challenge refused: {0}", error.what());
    throw;
  }
  // The flags must be read before decoded is moved into the authenticate message below.
  LogFlags("CHALLENGE", decoded.Flags);
  state_ = 2;

  NtlmAuthenticateMessage authenticate(std::move(decoded));
  authenticate.SetDomain(domain);
  authenticate.SetUserName(userName);
  authenticate.SetPassword(password);
  NtlmAuthenticateMessage::Encoded encoded = authenticate.Encode();
  state_ = 3;

  // Each direction gets its own key and its own signer, so sent and received messages are counted
  // independently from zero.
  NtlmV2Response::SigningKeys keys = NtlmV2Response::DeriveSigningKeys(encoded.SessionKey);
  sendingSigner_.emplace(keys.ClientToServer);
  receivingSigner_.emplace(keys.ServerToClient);
  // Set only once both signers exist; Sign and Verify dereference the optionals on the strength of
  // this state alone.
  state_ = 4;
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  return std::move(encoded.Message);
}

// Each call uses up a sending sequence number, so messages must be signed in the order the peer
// will check them.
std::array<uint8_t, NtlmSigner::kSignatureLength> NtlmClient::Sign(std::span<const uint8_t> message) {
  RequireState(4, "Sign");
  return sendingSigner_->MakeSignature(message);
}

bool NtlmClient::Verify(std::span<const uint8_t> message, std::span<const uint8_t> signature) {
  RequireState(4, "Verify");
  return receivingSigner_->VerifySignature(message, signature);
}

void NtlmClient::Reset() {
  sendingSigner_.reset();
  receivingSigner_.reset();
  state_ = 0;
}

// Matches whole values, not masks: a word with two bits set, such as 0x3, falls to the default,
// which is why LogFlags passes one bit at a time.
std::string_view NtlmClient::FlagName(uint32_t flag) {
  switch (flag) {
    case NtlmFlags::kUnicode:
      return "NTLMSSP_NEGOTIATE_UNICODE";
    case NtlmFlags::kOem:
      return "NTLM_NEGOTIATE_OEM";
    case NtlmFlags::kRequestTarget:
      return "NTLMSSP_REQUEST_TARGET";
    case NtlmFlags::kSign:
      return "NTLMSSP_NEGOTIATE_SIGN";
    case NtlmFlags::kSeal:
      return "NTLMSSP_NEGOTIATE_SEAL";
    case NtlmFlags::kDatagram:
      return "NTLMSSP_NEGOTIATE_DATAGRAM";
    case NtlmFlags::kLmKey:
      return "NTLMSSP_NEGOTIATE_LM_KEY";
    case 0x00000100:
      return "NTLMSSP_RESERVED_R9";
    case NtlmFlags::kNtlm:
      return "NTLMSSP_NEGOTIATE_NTLM";
    case NtlmFlags::kAnonymous:
      return "NTLMSSP_ANONYMOUS";
    case NtlmFlags::kOemDomainSupplied:
      return "NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED";
    case NtlmFlags::kOemWorkstationSupplied:
      return "NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED";
    case 0x00004000:
      return "NTLMSSP_RESERVED_R7";
    case NtlmFlags::kAlwaysSign:
      return "NTLMSSP_NEGOTIATE_ALWAYS_SIGN";
    case NtlmFlags::kTargetTypeDomain:
      return "NTLMSSP_TARGET_TYPE_DOMAIN";
    case NtlmFlags::kTargetTypeServer:
      return "NTLMSSP_TARGET_TYPE_SERVER";
    case 0x00040000:
      return "NTLMSSP_RESERVED_R6";
    case NtlmFlags::kExtendedSessionSecurity:
      return "NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY";
    case NtlmFlags::kIdentify:
      return "NTLMSSP_NEGOTIATE_IDENTIFY";
    case 0x00200000:
      return "NTLMSSP_RESERVED_R5";
    case NtlmFlags::kRequestNonNtSessionKey:
      return "NTLMSSP_REQUEST_NON_NT_SESSION_KEY";
    case NtlmFlags::kTargetInfo:
      return "NTLMSSP_NEGOTIATE_TARGET_INFO";
    case NtlmFlags::k128:
      return "NTLMSSP_NEGOTIATE_128";
    case NtlmFlags::kKeyExchange:
      return "NTLMSSP_NEGOTIATE_KEY_EXCH";
    case NtlmFlags::k56:
      return "NTLMSSP_NEGOTIATE_56";
    case 0x00000008:
    case 0x00000400:
    case 0x01000000:
    case 0x02000000:
    case 0x04000000:
    case 0x08000000:
    case 0x10000000:
      return "NTLMSSP_RESERVED";
    default:
      return "NTLMSSP_UNKNOWN";
  }
}

void NtlmClient::LogFlags(std::string_view label, uint32_t flags) const {
  // Leaves early so that the 32-step loop and its formatting cost nothing when debug output is
  // off.
  if (!foundation::Log::IsWritten(foundation::LogLevel::kDebug, NetSecurityLog::kCategory)) return;
  log_.Trace(NetSecurityLog::kCategory, "{0} flags 0x{1:X8}", label, flags);
  for (int bit = 0; bit < 32; ++bit) {
    // The unsigned literal keeps the shift defined for bit 31, which gives 0x80000000.
    const uint32_t value = 1u << bit;
    if ((flags & value) != 0) log_.Trace(NetSecurityLog::kCategory, "  0x{0:X8} {1}", value, FlagName(value));
  }
}

}  // namespace tarvex::transport
