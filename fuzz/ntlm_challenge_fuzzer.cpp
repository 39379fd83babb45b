// Feeds arbitrary bytes to the NTLM client as the peer's CHALLENGE. Parsing either fails with the format
// error or yields buffers that lie inside the message; an accepted challenge must then produce an
// AUTHENTICATE whose NT response carries the target info, or fail for its 16-bit limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "transport/security/ntlm_challenge_message.h"
#include "transport/security/ntlm_client.h"
#include "transport/security/ntlm_format_exception.h"

using tarvex::transport::NtlmChallengeMessage;
using tarvex::transport::NtlmClient;
using tarvex::transport::NtlmFormatException;

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  NtlmChallengeMessage challenge;
  try {
    challenge = NtlmChallengeMessage::Parse(bytes);
  } catch (const NtlmFormatException&) {
    return 0;
  }
  Check(size >= 32);
  Check(challenge.TargetInfo.size() <= size);

  NtlmClient client;
  client.Negotiate();
  try {
    const auto message = client.Authenticate(bytes, "Domain", "User", "Password");
    const size_t ntLength = message[20] | message[21] << 8;
    Check(ntLength == 16 + 28 + challenge.TargetInfo.size());
    Check(client.State() == 4);
  } catch (const NtlmFormatException&) {
    // Only a target info too long for the message's 16-bit offsets gets here.
    // Header 64, blob header 44, names at most 12 + 8 + 128 bytes.
    Check(challenge.TargetInfo.size() > 65535 - 64 - 44 - 12 - 8 - 128);
  }
  return 0;
}
