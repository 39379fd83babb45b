/*
 * Checks the signature layout and how the sequence number moves, using one fixed key and message.
 * A sender and a receiver built from the same key stand for the two ends of one direction.
 */
#include "transport/security/ntlm_signer.h"

#include <gtest/gtest.h>

#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::FromHex;
using testing::ToHex;

constexpr std::array<uint8_t, 16> kKey = {0x31, 0x88, 0x03, 0xd1, 0xca, 0x4f, 0x39, 0xd4,
                                          0xdc, 0x1f, 0xdf, 0x78, 0x36, 0xb6, 0x4e, 0xca};
constexpr std::array<uint8_t, 10> kMessage = {'P', 0, 'l', 0, 'a', 0, 'i', 0, 'n', 0};

TEST(NtlmSignerTest, SignatureCarriesVersionOneAndTheSequence) {
  // The checksum itself is checked against impacket in the client's interoperability test.
  NtlmSigner signer(kKey);
  auto first = signer.MakeSignature(kMessage);
  auto second = signer.MakeSignature(kMessage);
  EXPECT_EQ(ToHex(std::span(first).first(4)), "01000000");
  EXPECT_EQ(ToHex(std::span(first).last(4)), "00000000");
  EXPECT_EQ(ToHex(std::span(second).last(4)), "01000000");
  // The message is the same both times; only the sequence inside the MAC differs.
  EXPECT_NE(ToHex(std::span(first).subspan(4, 8)), ToHex(std::span(second).subspan(4, 8)));
  EXPECT_EQ(signer.Sequence(), 2u);
}

TEST(NtlmSignerTest, FailedVerificationStillUsesUpItsSequenceNumber) {
  NtlmSigner sender(kKey);
  NtlmSigner receiver(kKey);
  auto first = sender.MakeSignature(kMessage);
  auto second = sender.MakeSignature(kMessage);
  // Byte 5 lies in the checksum (bytes 4 to 11), so version and sequence still match and only the
  // MAC is wrong.
  first[5] ^= 1;
  EXPECT_FALSE(receiver.VerifySignature(kMessage, first));
  // This passes only because the failed check moved the receiver from 0 to 1, the number the
  // second signature carries.
  EXPECT_TRUE(receiver.VerifySignature(kMessage, second));
}

TEST(NtlmSignerTest, RefusesChangedMessagesAndWrongLengths) {
  NtlmSigner sender(kKey);
  auto signature = sender.MakeSignature(kMessage);
  std::vector<uint8_t> changed(kMessage.begin(), kMessage.end());
  changed.back() ^= 1;
  // Each check builds a fresh signer at sequence 0. A shared one would have moved on and refused
  // for the wrong reason.
  EXPECT_FALSE(NtlmSigner(kKey).VerifySignature(changed, signature));
  EXPECT_FALSE(NtlmSigner(kKey).VerifySignature(kMessage, std::span(signature).first(15)));
  EXPECT_FALSE(NtlmSigner(FromHex("00112233445566778899aabbccddeeff")).VerifySignature(kMessage, signature));
  EXPECT_TRUE(NtlmSigner(kKey).VerifySignature(kMessage, signature));
}

}  // namespace
}  // namespace tarvex::transport
