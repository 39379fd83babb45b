/*
 * Checks the NTLM computations against fixed hex values and against one another. Challenge and
 * SectionInputs build the same server challenge, target info, client challenge and zero time for
 * the Compute tests, so results are repeatable. A parameterised suite covers levels 0 to 2 with
 * and without extended session security, while level 3 is checked by its layout and by feeding V2
 * directly. The remaining tests cover case folding, the password cut, refused levels, signing keys
 * and the clock, the last under a temporarily changed time zone.
 */
#include "transport/security/ntlm_v2_response.h"

#include <gtest/gtest.h>

#include <time.h>

#include <chrono>

#include "foundation/testing/scoped_environment_variable.h"
#include "transport/common/transport_exceptions.h"
#include "transport/security/ntlm_flags.h"
#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::FromHex;
using testing::ToHex;

// The published NTLM test values (user "User", domain "Domain", password "Password").
constexpr std::array<uint8_t, 8> kServerChallenge = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
// The repeated byte is easy to spot in expected output: it opens kLmNtlm2 and fills bytes 16-23 of
// the level 3 blob.
constexpr std::array<uint8_t, 8> kClientChallenge = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
// MsvAvNbDomainName "Domain", MsvAvNbComputerName "Server", MsvAvEOL.
const char* const kTargetInfo = "02000c0044006f006d00610069006e0001000c005300650072007600650072000000 0000";

// Only the flags vary between callers, so a differing result at one level comes from the flags.
NtlmChallengeMessage Challenge(uint32_t flags) {
  NtlmChallengeMessage challenge;
  challenge.Flags = flags;
  challenge.ServerChallenge = kServerChallenge;
  challenge.TargetInfo = FromHex(kTargetInfo);
  return challenge;
}

// Passing these picks the Compute overload that reads neither the clock nor the random generator,
// without which a level 3 response could not be predicted.
NtlmV2Response::Inputs SectionInputs() {
  NtlmV2Response::Inputs inputs;
  inputs.FileTime = 0;
  inputs.ClientChallenge = kClientChallenge;
  return inputs;
}

// The ten zero digits after each LM and NT hash are the five padding bytes of the 21-byte form.
// ResponseKeyV2 returns a bare 16-byte key, so its value has none.
TEST(NtlmV2ResponseTest, PasswordHashesMatchPublishedValues) {
  EXPECT_EQ(ToHex(NtlmV2Response::NtHash("Password")),
            "a4f49c406510bdcab6824ee7c30fd852"
            "0000000000");
  EXPECT_EQ(ToHex(NtlmV2Response::LmHash("Password")),
            "e52cac67419a9a224a3b108f3fa6cb6d"
            "0000000000");
  // With an empty password both DES keys are seven zero bytes, hence the two equal halves.
  EXPECT_EQ(ToHex(NtlmV2Response::LmHash("")),
            "aad3b435b51404eeaad3b435b51404ee"
            "0000000000");
  EXPECT_EQ(ToHex(NtlmV2Response::ResponseKeyV2("Password", "User", "Domain")),
            "0c868a403bfd7a93a3001ef22ef02e3f");
}

TEST(NtlmV2ResponseTest, LmHashUppercasesAndCutsAtFourteenCharacters) {
  EXPECT_EQ(NtlmV2Response::LmHash("password"), NtlmV2Response::LmHash("PASSWORD"));
  // The right side has 17 letters; the last three must not count.
  EXPECT_EQ(NtlmV2Response::LmHash("abcdefghijklmn"), NtlmV2Response::LmHash("ABCDEFGHIJKLMNopq"));
  // Thirteen against fourteen letters checks the cut from the other side: the fourteenth still
  // counts.
  EXPECT_NE(NtlmV2Response::LmHash("abcdefghijklm"), NtlmV2Response::LmHash("abcdefghijklmn"));
}

TEST(NtlmV2ResponseTest, ResponseKeyUppercasesTheUserButNotTheDomain) {
  EXPECT_EQ(NtlmV2Response::ResponseKeyV2("Password", "user", "Domain"),
            NtlmV2Response::ResponseKeyV2("Password", "USER", "Domain"));
  // Fails if the whole identity, and not just the user, were uppercased.
  EXPECT_NE(NtlmV2Response::ResponseKeyV2("Password", "User", "Domain"),
            NtlmV2Response::ResponseKeyV2("Password", "User", "DOMAIN"));
}

// The lower levels, by the published values; nothing but these tests reaches them.
struct LevelCase {
  // Level and flags are the input; the three strings are the expected output in hex.
  int level;
  uint32_t flags;
  const char* lm;
  const char* nt;
  const char* sessionKey;
};

class NtlmV2ResponseLevelTest : public ::testing::TestWithParam<LevelCase> {};

// All three outputs are compared, so a branch with the right NT response but the wrong LM field or
// session key still fails.
TEST_P(NtlmV2ResponseLevelTest, MatchesPublishedValues) {
  const LevelCase& c = GetParam();
  NtlmV2Response::Result r =
      NtlmV2Response::Compute(Challenge(c.flags), c.level, "User", "Password", "Domain", SectionInputs());
  EXPECT_EQ(ToHex(r.LmResponse), c.lm);
  EXPECT_EQ(ToHex(r.NtResponse), c.nt);
  EXPECT_EQ(ToHex(r.SessionKey), c.sessionKey);
}

constexpr uint32_t kEss = NtlmFlags::kExtendedSessionSecurity;
const char* const kLmV1 = "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13";
// Also the expected LM field at level 2 without the flag, where the NT response is sent twice.
const char* const kNtV1 = "67c43011f30298a2ad35ece64f16331c44bdbed927841f94";
// Shared by the NTLMv1 rows of all three levels, since this key comes from the password hash and
// not from the responses.
const char* const kBaseKeyV1 = "d87262b0cde4b1cb7499becccdf10784";
const char* const kLmNtlm2 = "aaaaaaaaaaaaaaaa00000000000000000000000000000000";
const char* const kNtNtlm2 = "7537f803ae367128ca458204bde7caf81e97ed2683267232";
const char* const kKeyNtlm2 = "eb93429a8bd952f8b89c55b87f475edc";

// The two level 0 rows expect the same values because that level ignores the flag. From level 1
// on, the flag switches to the NTLM2 values, which are the same for levels 1 and 2.
INSTANTIATE_TEST_SUITE_P(Levels, NtlmV2ResponseLevelTest,
                         ::testing::Values(LevelCase{0, 0, kLmV1, kNtV1, kBaseKeyV1},
                                           LevelCase{0, kEss, kLmV1, kNtV1, kBaseKeyV1},
                                           LevelCase{1, 0, kLmV1, kNtV1, kBaseKeyV1},
                                           LevelCase{1, kEss, kLmNtlm2, kNtNtlm2, kKeyNtlm2},
                                           LevelCase{2, 0, kNtV1, kNtV1, kBaseKeyV1},
                                           LevelCase{2, kEss, kLmNtlm2, kNtNtlm2, kKeyNtlm2}));

TEST(NtlmV2ResponseTest, ProofAndSessionKeyFromThePublishedTemp) {
  // The published temp carries four zero bytes after the AV pairs, which this client does not send;
  // fed whole, it must reproduce the published NTProofStr and session base key.
  std::vector<uint8_t> temp = NtlmV2Response::ClientBlob(0, kClientChallenge, FromHex(kTargetInfo));
  // Must happen before V2, as the proof covers the whole blob and four bytes more or less change
  // it.
  temp.insert(temp.end(), 4, 0);
  SecureBytes key = NtlmV2Response::ResponseKeyV2("Password", "User", "Domain");
  NtlmV2Response::Result r = NtlmV2Response::V2(key, kServerChallenge, temp);
  // The first 16 bytes are the proof; what follows is the blob echoed back.
  EXPECT_EQ(ToHex(std::span(r.NtResponse).first(16)), "68cd0ab851e51c96aabc927bebef6a1c");
  EXPECT_EQ(ToHex(r.SessionKey), "8de40ccadbc14a82f15cb0ad0de95ca3");
}

TEST(NtlmV2ResponseTest, LevelThreeSendsProofAndBlobWithoutLmResponse) {
  // With the flag set, this also shows that level 3 takes precedence over the NTLM2 session
  // response.
  NtlmV2Response::Result r =
      NtlmV2Response::Compute(Challenge(kEss), 3, "User", "Password", "Domain", SectionInputs());
  const std::vector<uint8_t> info = FromHex(kTargetInfo);
  EXPECT_TRUE(r.LmResponse.empty());
  // 16 bytes of proof, 28 of blob header, then the target info. An ASSERT, because the iterator
  // arithmetic below relies on this size.
  ASSERT_EQ(r.NtResponse.size(), 16 + 28 + info.size());
  const std::vector<uint8_t> blob(r.NtResponse.begin() + 16, r.NtResponse.end());
  EXPECT_EQ(ToHex(std::span(blob).first(28)),
            "0101000000000000"
            "0000000000000000"
            "aaaaaaaaaaaaaaaa"
            "00000000");
  EXPECT_EQ(std::vector<uint8_t>(blob.begin() + 28, blob.end()), info);
}

TEST(NtlmV2ResponseTest, BlobCarriesTheTimeLittleEndian) {
  // Eight different byte values make any misplaced byte visible. The empty target info leaves only
  // the header.
  std::vector<uint8_t> blob = NtlmV2Response::ClientBlob(0x0102030405060708ULL, kClientChallenge, {});
  EXPECT_EQ(ToHex(std::span(blob).subspan(8, 8)), "0807060504030201");
}

TEST(NtlmV2ResponseTest, CurrentFileTimeIsUtc) {
  // 100 ns ticks between 1601-01-01 and 1970-01-01, plus the Unix time, whatever the local time zone: a
  // zone fourteen hours ahead (a POSIX rule, no zone database needed) makes local time plainly different.
  struct ZoneReread {
    ~ZoneReread() { ::tzset(); }  // after `zone` has put the old value back
  } reread;
  // Declared after `reread`, so destroyed before it: TZ is restored first and tzset then reads the
  // old value. The reverse order would leave the C library in the test zone for later tests.
  foundation::ScopedEnvironmentVariable zone("TZ", "TST-14");
  ::tzset();
  // POSIX counts `timezone` in seconds west of UTC, so fourteen hours ahead is -50400. If the zone
  // had not changed, the comparison below would prove nothing, hence the ASSERT.
  ASSERT_EQ(::timezone, -14 * 3600) << "the time zone did not take";
  // Works in whole microseconds, so the result can be up to 9 ticks below the actual time.
  const auto ticks = [] {
    return 116444736000000000ULL +
           static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::system_clock::now().time_since_epoch())
                                     .count()) *
               10;
  };
  const uint64_t before = ticks();
  const uint64_t now = NtlmV2Response::CurrentFileTime();
  // One extra microsecond makes up for that rounding, since `now` may carry the ticks that were
  // cut off here. `before` needs no such margin, as rounding down only lowers it.
  const uint64_t after = ticks() + 10;
  EXPECT_LE(before, now);
  EXPECT_LE(now, after);
}

// 4 and -1 lie just outside the range 0 to 3, so both bounds are tested.
TEST(NtlmV2ResponseTest, LevelsAboveThreeAreRefused) {
  EXPECT_THROW(NtlmV2Response::Compute(Challenge(0), 4, "User", "Password", "Domain", SectionInputs()),
               InvalidOperationException);
  EXPECT_THROW(NtlmV2Response::Compute(Challenge(0), -1, "User", "Password", "Domain", SectionInputs()),
               InvalidOperationException);
}

TEST(NtlmV2ResponseTest, SigningKeysUseTheMagicConstants) {
  // MD5(key || "session key to client-to-server signing key magic constant\0") and the server form,
  // for the published session base key; the values come from impacket's SIGNKEY.
  NtlmV2Response::SigningKeys keys =
      NtlmV2Response::DeriveSigningKeys(FromHex("8de40ccadbc14a82f15cb0ad0de95ca3"));
  // Both keys come from one session key and differ only through the magic text, so exchanged
  // constants would fail here.
  EXPECT_EQ(ToHex(keys.ClientToServer), "318803d1ca4f39d4dc1fdf7836b64eca");
  EXPECT_EQ(ToHex(keys.ServerToClient), "012bcbfa23a41a2a5e8102ee9f2a8fe7");
}

}  // namespace
}  // namespace tarvex::transport
