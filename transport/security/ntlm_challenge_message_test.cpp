/*
 * Parses a valid challenge, one with the short header, and damaged variants. Each malformed case
 * edits its own copy of the valid message through a function, so the parser has just that damage
 * to refuse; further tests clear a flag or cut the message at each length.
 */
#include "transport/security/ntlm_challenge_message.h"

#include <gtest/gtest.h>

#include <functional>

#include "transport/security/ntlm_flags.h"
#include "transport/security/ntlm_format_exception.h"
#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::FromHex;
using testing::ToHex;

// A CHALLENGE with a Unicode target name "Domain" at 48 and the published AV pairs at 60.
std::vector<uint8_t> ValidChallenge() {
  // The target info runs from 60 for 0x25 = 37 bytes and ends exactly at the message's end, byte
  // 97, so losing even one byte puts it outside.
  return FromHex(
      "4e544c4d53535000 02000000 0c000c00 30000000 15828920 0123456789abcdef 0000000000000000"
      "25002500 3c000000"
      "44006f006d00610069006e00"
      "02000c0044006f006d00610069006e0001000d005300650072007600650072000000000000");
}

void PutU16(std::vector<uint8_t>& m, std::size_t at, uint16_t v) {
  m[at] = static_cast<uint8_t>(v);
  m[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(std::vector<uint8_t>& m, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) m[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

TEST(NtlmChallengeMessageTest, ReadsFlagsChallengeNameAndTargetInfo) {
  const std::vector<uint8_t> message = ValidChallenge();
  NtlmChallengeMessage c = NtlmChallengeMessage::Parse(message);
  // The bytes 15 82 89 20, read little-endian.
  EXPECT_EQ(c.Flags, 0x20898215u);
  EXPECT_EQ(ToHex(c.ServerChallenge), "0123456789abcdef");
  EXPECT_EQ(c.TargetName, "Domain");
  EXPECT_EQ(c.TargetInfo, std::vector<uint8_t>(message.begin() + 60, message.end()));
}

TEST(NtlmChallengeMessageTest, OemNameAndNoTargetInfo) {
  // 32-byte header form of older servers: no reserved or target info fields, OEM name "DOM" at 32.
  std::vector<uint8_t> m =
      FromHex("4e544c4d53535000 02000000 03000300 20000000 02020000 0123456789abcdef 444f4d");
  // The name takes bytes 32 to 34 and ends exactly with the message; without the target info flag
  // the 48-byte check is not reached.
  NtlmChallengeMessage c = NtlmChallengeMessage::Parse(m);
  EXPECT_EQ(c.TargetName, "DOM");
  EXPECT_TRUE(c.TargetInfo.empty());
}

TEST(NtlmChallengeMessageTest, TargetInfoIgnoredWithoutItsFlag) {
  std::vector<uint8_t> m = ValidChallenge();
  PutU32(m, 20, 0x20098215);  // NEGOTIATE_TARGET_INFO cleared
  PutU32(m, 44, 0xFFFFFFFF);  // and the fields would not be readable
  EXPECT_TRUE(NtlmChallengeMessage::Parse(m).TargetInfo.empty());
}

struct MalformedCase {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> damage;
};

class NtlmChallengeMalformedTest : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(NtlmChallengeMalformedTest, IsANtlmFormatException) {
  std::vector<uint8_t> m = ValidChallenge();
  GetParam().damage(m);
  EXPECT_THROW(NtlmChallengeMessage::Parse(m), NtlmFormatException);
}

// Some cases aim at one check. NameOffsetWraps: 0xFFFFFFFF + 12 would be 11 in 32 bits and seem to
// fit; TargetInfoOffsetWraps does the same with 0xFFFFFFF0 + 37, which would be 21. OddUnicodeName
// keeps 11 bytes inside the message, so the parity check alone refuses it. TargetInfoLengthPastEnd
// is over by one: 60 + 38 = 98 against 97.
INSTANTIATE_TEST_SUITE_P(
    Cases, NtlmChallengeMalformedTest,
    ::testing::Values(MalformedCase{"Empty", [](auto& m) { m.clear(); }},
                      MalformedCase{"ShorterThanHeader", [](auto& m) { m.resize(31); }},
                      MalformedCase{"WrongSignature", [](auto& m) { m[3] = 'X'; }},
                      MalformedCase{"SignatureWithoutZero", [](auto& m) { m[7] = 1; }},
                      MalformedCase{"WrongType", [](auto& m) { PutU32(m, 8, 3); }},
                      MalformedCase{"NameOffsetPastEnd",
                                    [](auto& m) { PutU32(m, 16, static_cast<uint32_t>(m.size())); }},
                      MalformedCase{"NameLengthPastEnd", [](auto& m) { PutU16(m, 12, 0xFFFF); }},
                      MalformedCase{"NameOffsetWraps", [](auto& m) { PutU32(m, 16, 0xFFFFFFFF); }},
                      MalformedCase{"OddUnicodeName", [](auto& m) { PutU16(m, 12, 11); }},
                      MalformedCase{"TargetInfoOffsetPastEnd",
                                    [](auto& m) { PutU32(m, 44, static_cast<uint32_t>(m.size())); }},
                      MalformedCase{"TargetInfoOffsetWraps", [](auto& m) { PutU32(m, 44, 0xFFFFFFF0); }},
                      MalformedCase{"TargetInfoLengthPastEnd", [](auto& m) { PutU16(m, 40, 0x26); }},
                      MalformedCase{"TruncatedPayload", [](auto& m) { m.pop_back(); }},
                      MalformedCase{"TargetInfoFieldsMissing",
                                    [](auto& m) {
                                      // Cutting to 40 bytes also removes the name at 48, which
                                      // would be refused first, so the name's length is set to 0
                                      // to let parsing reach the target info check.
                                      m.resize(40);
                                      PutU16(m, 12, 0);
                                    }}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return std::string(info.param.name); });

TEST(NtlmChallengeMessageTest, EveryTruncationIsRefusedOrReadsInside) {
  // No prefix of a valid message may read past its end (the sanitizer watches); each either parses or
  // is a format error.
  const std::vector<uint8_t> full = ValidChallenge();
  // Each length fails at a known check: below 32 the minimum size, from 32 to 59 the name that
  // ends at 60, from 60 to 96 the target info that ends at 97. The full message is left out, as it
  // parses.
  for (std::size_t n = 0; n < full.size(); ++n) {
    std::vector<uint8_t> prefix(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_THROW(NtlmChallengeMessage::Parse(prefix), NtlmFormatException) << "length " << n;
  }
}

}  // namespace
}  // namespace tarvex::transport
