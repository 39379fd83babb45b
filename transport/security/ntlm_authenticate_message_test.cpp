/*
 * Checks the flags, header fields and size of the encoded reply against synthetic challenges.
 * Challenge and FixedInputs stand in for the peer, the clock and the random source, so the lengths
 * follow from the chosen names and target info, and U32 and FieldAt read the header back
 * independently of the code that wrote it. The cases cover both text encodings, empty names and
 * the size limit.
 */
#include "transport/security/ntlm_authenticate_message.h"

#include <gtest/gtest.h>

#include "transport/security/ntlm_flags.h"
#include "transport/security/ntlm_format_exception.h"
#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::ToHex;

// The top byte is cast before its shift, so a value of 0x80 or more does not reach the sign bit of
// an int.
uint32_t U32(const std::vector<uint8_t>& m, std::size_t at) {
  return m[at] | m[at + 1] << 8 | m[at + 2] << 16 | static_cast<uint32_t>(m[at + 3]) << 24;
}

struct Field {
  std::size_t length;
  std::size_t offset;
};

// Reads one descriptor and also checks that length and maximum length agree. EXPECT_EQ is used
// since ASSERT_EQ cannot stand in a function that returns a value.
Field FieldAt(const std::vector<uint8_t>& m, std::size_t at) {
  EXPECT_EQ(m[at] | m[at + 1] << 8, m[at + 2] | m[at + 3] << 8)
      << "length and maximum length differ at " << at;
  return {static_cast<std::size_t>(m[at] | m[at + 1] << 8), U32(m, at + 4)};
}

// The target info is filler rather than real AV pairs; its length is what these tests vary.
NtlmChallengeMessage Challenge(uint32_t flags, std::size_t targetInfoLength) {
  NtlmChallengeMessage challenge;
  challenge.Flags = flags;
  challenge.ServerChallenge = {1, 2, 3, 4, 5, 6, 7, 8};
  challenge.TargetName = "Target";
  challenge.TargetInfo.assign(targetInfoLength, 0x5A);
  return challenge;
}

NtlmV2Response::Inputs FixedInputs() {
  NtlmV2Response::Inputs inputs;
  inputs.FileTime = 0x01D0000000000000ULL;
  inputs.ClientChallenge = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
  return inputs;
}

TEST(NtlmAuthenticateMessageTest, StartsFromTheChallenge) {
  NtlmAuthenticateMessage unicode(
      Challenge(NtlmFlags::kUnicode | NtlmFlags::kExtendedSessionSecurity | NtlmFlags::kSeal, 0));
  // SEAL was in the challenge but is not taken over. The second challenge below carries no flags
  // and still gets OEM, as the constructor sets exactly one of the two encodings.
  EXPECT_EQ(unicode.Flags(), NtlmFlags::kNtlm | NtlmFlags::kAlwaysSign | NtlmFlags::kUnicode |
                                 NtlmFlags::kExtendedSessionSecurity);
  EXPECT_EQ(unicode.Domain(), "Target");
  NtlmAuthenticateMessage oem(Challenge(0, 0));
  EXPECT_EQ(oem.Flags(), NtlmFlags::kNtlm | NtlmFlags::kAlwaysSign | NtlmFlags::kOem);
}

struct LayoutCase {
  uint32_t challengeFlags;
  std::size_t charSize;
};

class NtlmAuthenticateLayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(NtlmAuthenticateLayoutTest, FieldsFollowTheHeaderInOrder) {
  const LayoutCase& c = GetParam();
  NtlmAuthenticateMessage message(Challenge(c.challengeFlags, 20));
  message.SetDomain("Domain");
  message.SetUserName("user");
  message.SetWorkstation("WS");
  message.SetPassword("Password");
  const std::vector<uint8_t> m = message.Encode(FixedInputs()).Message;

  // n is the NT response: a 16-byte proof, 28 bytes of fixed fields and the 20 bytes of target
  // info. In UTF-16 the message is 64 + 12 + 8 + 4 + 64 = 152 bytes, in OEM 140.
  const std::size_t d = 6 * c.charSize, u = 4 * c.charSize, w = 2 * c.charSize, n = 16 + 28 + 20;
  ASSERT_EQ(m.size(), 64 + d + u + w + n);
  EXPECT_EQ(ToHex(std::span(m).first(12)),
            "4e544c4d53535000"
            "03000000");
  const Field lm = FieldAt(m, 12), nt = FieldAt(m, 20), domain = FieldAt(m, 28), user = FieldAt(m, 36),
              ws = FieldAt(m, 44), key = FieldAt(m, 52);
  EXPECT_EQ(domain.length, d);
  EXPECT_EQ(domain.offset, 64u);
  EXPECT_EQ(user.length, u);
  EXPECT_EQ(user.offset, 64 + d);
  EXPECT_EQ(ws.length, w);
  EXPECT_EQ(ws.offset, 64 + d + u);
  // With no LM bytes, the LM and NT fields share one offset.
  EXPECT_EQ(lm.length, 0u);
  EXPECT_EQ(lm.offset, 64 + d + u + w);
  EXPECT_EQ(nt.length, n);
  EXPECT_EQ(nt.offset, 64 + d + u + w);
  EXPECT_EQ(key.length, 0u);
  EXPECT_EQ(key.offset, m.size());
  EXPECT_EQ(U32(m, 60), message.Flags());

  // Names are written as given, not uppercased.
  const std::vector<uint8_t> userBytes(m.begin() + static_cast<std::ptrdiff_t>(user.offset),
                                       m.begin() + static_cast<std::ptrdiff_t>(user.offset + u));
  const std::vector<uint8_t> expectedUser = c.charSize == 2
                                                ? std::vector<uint8_t>{'u', 0, 's', 0, 'e', 0, 'r', 0}
                                                : std::vector<uint8_t>{'u', 's', 'e', 'r'};
  EXPECT_EQ(userBytes, expectedUser);
}

INSTANTIATE_TEST_SUITE_P(Encodings, NtlmAuthenticateLayoutTest,
                         ::testing::Values(LayoutCase{NtlmFlags::kUnicode, 2},
                                           LayoutCase{NtlmFlags::kOem, 1}));

TEST(NtlmAuthenticateMessageTest, EmptyTextsTakeNoBytes) {
  NtlmAuthenticateMessage message(Challenge(NtlmFlags::kUnicode, 0));
  message.SetDomain("");
  message.SetUserName("");
  message.SetWorkstation("");
  const std::vector<uint8_t> m = message.Encode(FixedInputs()).Message;
  // What remains is the header and an NT response without target info, 108 bytes in all.
  EXPECT_EQ(m.size(), 64u + 16 + 28);
  EXPECT_EQ(FieldAt(m, 20).offset, 64u);
}

TEST(NtlmAuthenticateMessageTest, RefusesAMessageBeyondSixteenBitOffsets) {
  // A peer's target info near 64 KiB would overflow the 16-bit lengths and offsets.
  NtlmAuthenticateMessage fits(Challenge(NtlmFlags::kUnicode, 65535 - 64 - 44));
  fits.SetDomain("");
  fits.SetUserName("");
  fits.SetWorkstation("");
  // 64 header bytes and 44 of the response leave 65427 for target info, which gives the largest
  // total that Encode accepts.
  EXPECT_EQ(fits.Encode(FixedInputs()).Message.size(), 65535u);

  NtlmAuthenticateMessage tooLong(Challenge(NtlmFlags::kUnicode, 65535 - 64 - 44));
  // One letter takes two bytes in UTF-16, so the total becomes 65537.
  tooLong.SetDomain("D");
  tooLong.SetUserName("");
  tooLong.SetWorkstation("");
  EXPECT_THROW(tooLong.Encode(FixedInputs()), NtlmFormatException);
}

}  // namespace
}  // namespace tarvex::transport
