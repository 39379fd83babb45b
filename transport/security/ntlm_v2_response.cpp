/*
 * Computes what an NTLM client sends back for a server challenge at levels 0 to 3, plus the
 * session key that goes with it. The shorter Compute fills in the time and random challenge, then
 * calls the longer one, which checks the level and branches. Level 3 runs through ResponseKeyV2,
 * ClientBlob and V2; the lower levels start from NtHash and end in DesResponse or
 * Ntlm2SessionResponse. No state is kept between calls, so apart from the clock and the random
 * bytes a result depends on the arguments alone. DeriveSigningKeys takes a finished session key
 * and is not part of Compute.
 */
#include "transport/security/ntlm_v2_response.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "transport/common/transport_exceptions.h"
#include "transport/security/crypto.h"
#include "transport/security/ntlm_flags.h"
#include "transport/security/ntlm_text.h"

namespace tarvex::transport {
namespace {

// This is the plaintext in LmHash; the password halves are the DES keys, not the data.
constexpr uint8_t kLmMagic[8] = {'K', 'G', 'S', '!', '@', '#', '$', '%'};
constexpr std::size_t kLmPasswordLength = 14;
constexpr char kClientToServerMagic[] = "session key to client-to-server signing key magic constant";
constexpr char kServerToClientMagic[] = "session key to server-to-client signing key magic constant";
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kUnixEpochAsFileTime = 116444736000000000ULL;

// The source must hold at least 16 bytes, as copy_n checks nothing. Because the last five bytes
// stay zero, the third DES key in DesResponse is hash bytes 14 and 15 followed by five zeros.
SecureBytes HashKey21(std::span<const uint8_t> hash16) {
  SecureBytes key(NtlmV2Response::kHashKeyLength, 0);
  std::copy_n(hash16.begin(), 16, key.begin());
  return key;
}

void Append(SecureBytes& out, std::span<const uint8_t> bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

SecureBytes SigningKey(std::span<const uint8_t> sessionKey, std::string_view magic) {
  SecureBytes input(sessionKey.begin(), sessionKey.end());
  input.insert(input.end(), magic.begin(), magic.end());
  // The string_view made from the constant stops before its terminator, so the zero byte that
  // belongs to the hashed text is added by hand. Without it the digest would not match the peer's.
  input.push_back(0);
  auto digest = Crypto::Md5(input);
  // Runs after the return value has been built, so the copy is complete before the array is wiped.
  ScopedCleanse wipe(digest);
  return SecureBytes(digest.begin(), digest.end());
}

}  // namespace

// The two 7-byte halves are hashed independently. "Password" becomes the keys "PASSWOR" and "D"
// plus six zeros; a password of seven bytes or fewer leaves the second key all zeros.
SecureBytes NtlmV2Response::LmHash(std::string_view password) {
  SecureBytes upper = NtlmText::OemUpper(password);
  SecureBytes padded(kLmPasswordLength, 0);
  // The minimum keeps the copy inside both buffers: 8 bytes leave six zeros of padding, 17 bytes
  // lose their last three without an error.
  std::copy_n(upper.begin(), std::min(upper.size(), kLmPasswordLength), padded.begin());
  auto first = Crypto::DesEncryptBlock(std::span<const uint8_t, 7>(padded.data(), 7), kLmMagic);
  auto second = Crypto::DesEncryptBlock(std::span<const uint8_t, 7>(padded.data() + 7, 7), kLmMagic);
  SecureBytes key(kHashKeyLength, 0);
  std::copy(first.begin(), first.end(), key.begin());
  std::copy(second.begin(), second.end(), key.begin() + 8);
  OPENSSL_cleanse(first.data(), first.size());
  OPENSSL_cleanse(second.data(), second.size());
  return key;
}

// Unlike LmHash, this keeps the case and the full length, so each character of the password
// counts.
SecureBytes NtlmV2Response::NtHash(std::string_view password) {
  SecureBytes unicode = NtlmText::Utf16Le(password);
  auto hash = Crypto::Md4(unicode);
  ScopedCleanse wipe(hash);
  return HashKey21(hash);
}

std::array<uint8_t, 24> NtlmV2Response::DesResponse(std::span<const uint8_t> hashKey21,
                                                    std::span<const uint8_t, 8> challenge) {
  // The loop below reads through byte 20, so a bare 16-byte hash would be read past its end.
  if (hashKey21.size() != kHashKeyLength)
    throw std::invalid_argument("DES response: the key is not 21 bytes");
  std::array<uint8_t, 24> response{};
  // Parts 0, 1 and 2 use key bytes 0-6, 7-13 and 14-20 and fill response bytes 0-7, 8-15 and
  // 16-23, each encrypting the same challenge.
  for (std::size_t part = 0; part < 3; ++part) {
    auto block =
        Crypto::DesEncryptBlock(std::span<const uint8_t, 7>(hashKey21.data() + 7 * part, 7), challenge);
    std::copy(block.begin(), block.end(), response.begin() + 8 * part);
  }
  return response;
}

NtlmV2Response::Result NtlmV2Response::Ntlm2SessionResponse(std::span<const uint8_t> ntHashKey21,
                                                            std::span<const uint8_t, 8> serverChallenge,
                                                            std::span<const uint8_t, 8> clientNonce) {
  Result result;
  result.LmResponse.assign(clientNonce.begin(), clientNonce.end());
  result.LmResponse.resize(24, 0);

  // Server challenge first, then nonce: the same 16 bytes feed both the session hash and the key
  // exchange HMAC, so the order matters to both.
  SecureBytes both(serverChallenge.begin(), serverChallenge.end());
  Append(both, clientNonce);
  auto sessionHash = Crypto::Md5(both);
  ScopedCleanse wipeHash(sessionHash);
  // The first 8 of the 16 MD5 bytes take the place of the server challenge.
  auto nt = DesResponse(ntHashKey21, std::span<const uint8_t, 8>(sessionHash.data(), 8));
  result.NtResponse.assign(nt.begin(), nt.end());

  // The five padding zeros are left out, since MD4 over all 21 bytes would give another key.
  // DesResponse has already checked the length, so first(16) is within bounds.
  auto baseKey = Crypto::Md4(ntHashKey21.first(16));
  ScopedCleanse wipeBase(baseKey);
  auto exchangeKey = Crypto::HmacMd5(baseKey, both);
  result.SessionKey.assign(exchangeKey.begin(), exchangeKey.end());
  OPENSSL_cleanse(exchangeKey.data(), exchangeKey.size());
  return result;
}

// User and domain are joined without a separator: "User" and "Domain" give "USERDomain", 20 bytes
// in UTF-16LE. An empty domain adds nothing.
SecureBytes NtlmV2Response::ResponseKeyV2(std::string_view password, std::string_view user,
                                          std::string_view domain) {
  SecureBytes ntHash = NtHash(password);
  SecureBytes identity = NtlmText::Utf16LeUpper(user);
  Append(identity, NtlmText::Utf16Le(domain));
  auto key = Crypto::HmacMd5(std::span<const uint8_t>(ntHash).first(16), identity);
  ScopedCleanse wipe(key);
  return SecureBytes(key.begin(), key.end());
}

std::vector<uint8_t> NtlmV2Response::ClientBlob(uint64_t fileTime,
                                                std::span<const uint8_t, 8> clientChallenge,
                                                std::span<const uint8_t> targetInfo) {
  // The bytes not written below stay zero: 2-7 and 24-27. The time fills 8-15, the challenge
  // 16-23, and the target info starts at 28.
  std::vector<uint8_t> blob(kBlobHeaderLength, 0);
  blob[0] = 1;
  blob[1] = 1;
  // Shifting puts the lowest byte first whatever the byte order of the host.
  for (int i = 0; i < 8; ++i) blob[8 + i] = static_cast<uint8_t>(fileTime >> (8 * i));
  std::copy(clientChallenge.begin(), clientChallenge.end(), blob.begin() + 16);
  blob.insert(blob.end(), targetInfo.begin(), targetInfo.end());
  return blob;
}

// The proof covers the server challenge and the blob, and the session key is a second HMAC over
// the proof alone. The blob therefore affects the key through the proof. LmResponse stays empty.
NtlmV2Response::Result NtlmV2Response::V2(std::span<const uint8_t> responseKey,
                                          std::span<const uint8_t, 8> serverChallenge,
                                          std::span<const uint8_t> blob) {
  SecureBytes proofInput(serverChallenge.begin(), serverChallenge.end());
  Append(proofInput, blob);
  auto proof = Crypto::HmacMd5(responseKey, proofInput);
  ScopedCleanse wipeProof(proof);
  auto baseKey = Crypto::HmacMd5(responseKey, proof);
  ScopedCleanse wipeBase(baseKey);

  Result result;
  result.NtResponse.assign(proof.begin(), proof.end());
  // The blob follows in clear because the server needs the same bytes to recompute the proof.
  result.NtResponse.insert(result.NtResponse.end(), blob.begin(), blob.end());
  result.SessionKey.assign(baseKey.begin(), baseKey.end());
  return result;
}

NtlmV2Response::Result NtlmV2Response::Compute(const NtlmChallengeMessage& challenge, int level,
                                               std::string_view user, std::string_view password,
                                               std::string_view domain, const Inputs& inputs) {
  if (level < 0 || level > kNtlmV2Level) {
    throw InvalidOperationException("NTLM: authentication level " + std::to_string(level) +
                                    " is not supported");
  }
  const std::span<const uint8_t, 8> serverChallenge(challenge.ServerChallenge);
  const std::span<const uint8_t, 8> clientChallenge(inputs.ClientChallenge);

  // Level 3 returns before the flags are looked at, so extended session security does not change
  // its responses.
  if (level == kNtlmV2Level) {
    SecureBytes responseKey = ResponseKeyV2(password, user, domain);
    return V2(responseKey, serverChallenge,
              ClientBlob(inputs.FileTime, clientChallenge, challenge.TargetInfo));
  }

  SecureBytes ntHash = NtHash(password);
  const bool extended = (challenge.Flags & NtlmFlags::kExtendedSessionSecurity) != 0;
  // The client challenge serves as the nonce here; the NTLMv1 code below does not use it.
  if (level >= 1 && extended) return Ntlm2SessionResponse(ntHash, serverChallenge, clientChallenge);

  Result result;
  auto nt = DesResponse(ntHash, serverChallenge);
  result.NtResponse.assign(nt.begin(), nt.end());
  // Only levels 0 and 1 get here. Level 2 repeats the NT response instead, so no LM hash is
  // computed for it.
  if (level <= 1) {
    SecureBytes lmHash = LmHash(password);
    auto lm = DesResponse(lmHash, serverChallenge);
    result.LmResponse.assign(lm.begin(), lm.end());
  } else {
    result.LmResponse = result.NtResponse;
  }
  // Again the 16 hash bytes without padding. Neither the server challenge nor the client challenge
  // enters this key.
  auto baseKey = Crypto::Md4(std::span<const uint8_t>(ntHash).first(16));
  result.SessionKey.assign(baseKey.begin(), baseKey.end());
  OPENSSL_cleanse(baseKey.data(), baseKey.size());
  return result;
}

NtlmV2Response::Result NtlmV2Response::Compute(const NtlmChallengeMessage& challenge, int level,
                                               std::string_view user, std::string_view password,
                                               std::string_view domain) {
  Inputs inputs;
  inputs.FileTime = CurrentFileTime();
  Crypto::RandomBytes(inputs.ClientChallenge);
  return Compute(challenge, level, user, password, domain, inputs);
}

NtlmV2Response::SigningKeys NtlmV2Response::DeriveSigningKeys(std::span<const uint8_t> sessionKey) {
  // The initialisers follow the field order of SigningKeys; swapping them would exchange the two
  // directions.
  return SigningKeys{SigningKey(sessionKey, kClientToServerMagic),
                     SigningKey(sessionKey, kServerToClientMagic)};
}

uint64_t NtlmV2Response::CurrentFileTime() {
  // system_clock counts from the Unix epoch in UTC whatever the local time zone.
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // The tick of system_clock differs between standard libraries, so it is converted to 100 ns
  // units first. One second after the Unix epoch is 10000000 ticks, giving 116444736010000000.
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<int64_t, std::ratio<1, 10000000>>>(since);
  return kUnixEpochAsFileTime + static_cast<uint64_t>(ticks.count());
}

}  // namespace tarvex::transport
