/*
 * Builds the reply to an NTLM challenge. The constructor takes flags and default names from the
 * challenge, the process and the host, and the setters may replace the names before Encode. Encode
 * turns the texts into bytes, has the NTLMv2 response computed, adds up the offsets, and then
 * writes the header and the payload to match them.
 */
#include "transport/security/ntlm_authenticate_message.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>

#include "transport/security/crypto.h"
#include "transport/security/ntlm_flags.h"
#include "transport/security/ntlm_format_exception.h"
#include "transport/security/ntlm_text.h"

namespace tarvex::transport {
namespace {

constexpr uint8_t kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0};
constexpr std::size_t kMaximumLength = 0xFFFF;

// The last byte of the zeroed buffer is kept out of the call, so even a cut-off name stays
// terminated. Failure gives an empty name, which is sent as a zero-length field.
std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string ProcessUserName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // A missing entry returns 0 with found still null, so both are tested. pw_name points into
  // buffer and is copied into the returned string before buffer goes away.
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
  return found->pw_name;
}

void PutU16(std::vector<uint8_t>& m, std::size_t at, std::size_t value) {
  m[at] = static_cast<uint8_t>(value & 0xFF);
  m[at + 1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

void PutU32(std::vector<uint8_t>& m, std::size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutBuffer(std::vector<uint8_t>& m, std::size_t at, std::size_t length, std::size_t offset) {
  PutU16(m, at, length);
  PutU16(m, at + 2, length);
  PutU32(m, at + 4, static_cast<uint32_t>(offset));
}

}  // namespace

// domain_ can read challenge_ here because challenge_ is declared first in the class and so is
// initialized first.
NtlmAuthenticateMessage::NtlmAuthenticateMessage(NtlmChallengeMessage challenge)
    : challenge_(std::move(challenge)),
      domain_(challenge_.TargetName),
      userName_(ProcessUserName()),
      workstation_(HostName()) {
  flags_ = NtlmFlags::kNtlm | NtlmFlags::kAlwaysSign;
  flags_ |= (challenge_.Flags & NtlmFlags::kUnicode) != 0 ? NtlmFlags::kUnicode : NtlmFlags::kOem;
  flags_ |= challenge_.Flags & NtlmFlags::kExtendedSessionSecurity;
}

NtlmAuthenticateMessage::Encoded NtlmAuthenticateMessage::Encode() const {
  NtlmV2Response::Inputs inputs;
  inputs.FileTime = NtlmV2Response::CurrentFileTime();
  Crypto::RandomBytes(inputs.ClientChallenge);
  return Encode(inputs);
}

NtlmAuthenticateMessage::Encoded NtlmAuthenticateMessage::Encode(const NtlmV2Response::Inputs& inputs) const {
  const bool unicode = (flags_ & NtlmFlags::kUnicode) != 0;
  const auto encode = [&](const std::string& text) {
    return unicode ? NtlmText::Utf16Le(text) : NtlmText::Oem(text);
  };
  const SecureBytes domain = encode(domain_);
  const SecureBytes user = encode(userName_);
  const SecureBytes workstation = encode(workstation_);

  const std::string_view password(reinterpret_cast<const char*>(password_.data()), password_.size());
  // Takes the same user and domain that go into the message, since the peer derives the NTLMv2 key
  // from the names it receives.
  NtlmV2Response::Result response =
      NtlmV2Response::Compute(challenge_, NtlmV2Response::kNtlmV2Level, userName_, password, domain_, inputs);

  // With the UTF-16 texts "Domain", "user" and "WS" (12, 8 and 4 bytes) the offsets are 64, 76, 84
  // and 88; an empty LM response leaves the NT response at 88 too.
  const std::size_t domainOffset = kHeaderLength;
  const std::size_t userOffset = domainOffset + domain.size();
  const std::size_t workstationOffset = userOffset + user.size();
  const std::size_t lmOffset = workstationOffset + workstation.size();
  const std::size_t ntOffset = lmOffset + response.LmResponse.size();
  const std::size_t total = ntOffset + response.NtResponse.size();
  // Checking the total covers each length and offset at once; PutU16 would cut a larger length
  // without a sign. Exactly 65535 still passes.
  if (total > kMaximumLength) {
    throw NtlmFormatException(
        "NTLM: the AUTHENTICATE message would exceed 65535 bytes (target info or names too long)");
  }

  Encoded encoded;
  std::vector<uint8_t>& m = encoded.Message;
  m.assign(kHeaderLength, 0);
  std::copy(std::begin(kSignature), std::end(kSignature), m.begin());
  PutU32(m, 8, 3);
  PutBuffer(m, 12, response.LmResponse.size(), lmOffset);
  PutBuffer(m, 20, response.NtResponse.size(), ntOffset);
  PutBuffer(m, 28, domain.size(), domainOffset);
  PutBuffer(m, 36, user.size(), userOffset);
  PutBuffer(m, 44, workstation.size(), workstationOffset);
  PutBuffer(m, 52, 0, total);
  PutU32(m, 60, flags_);
  // These appends must keep the order in which the offsets were added up.
  m.insert(m.end(), domain.begin(), domain.end());
  m.insert(m.end(), user.begin(), user.end());
  m.insert(m.end(), workstation.begin(), workstation.end());
  m.insert(m.end(), response.LmResponse.begin(), response.LmResponse.end());
  m.insert(m.end(), response.NtResponse.begin(), response.NtResponse.end());
  encoded.SessionKey = std::move(response.SessionKey);
  return encoded;
}

}  // namespace tarvex::transport
