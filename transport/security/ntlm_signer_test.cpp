#include "transport/security/ntlm_signer.h"

#include <gtest/gtest.h>

#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::FromHex;
using testing::ToHex;

const std::vector<uint8_t> kKey = FromHex("318803d1ca4f39d4dc1fdf7836b64eca");
const std::vector<uint8_t> kMessage = {'P', 0, 'l', 0, 'a', 0, 'i', 0, 'n', 0};

TEST(NtlmSignerTest, SignatureCarriesVersionOneAndTheSequence) {
  // The checksum itself is checked against impacket in the client's interoperability test.
  NtlmSigner signer(kKey);
  auto first = signer.MakeSignature(kMessage);
  auto second = signer.MakeSignature(kMessage);
  EXPECT_EQ(ToHex(std::span(first).first(4)), "01000000");
  EXPECT_EQ(ToHex(std::span(first).last(4)), "00000000");
  EXPECT_EQ(ToHex(std::span(second).last(4)), "01000000");
  EXPECT_NE(ToHex(std::span(first).subspan(4, 8)), ToHex(std::span(second).subspan(4, 8)));
  EXPECT_EQ(signer.Sequence(), 2u);
}

TEST(NtlmSignerTest, FailedVerificationStillUsesUpItsSequenceNumber) {
  NtlmSigner sender(kKey);
  NtlmSigner receiver(kKey);
  auto first = sender.MakeSignature(kMessage);
  auto second = sender.MakeSignature(kMessage);
  first[5] ^= 1;
  EXPECT_FALSE(receiver.VerifySignature(kMessage, first));
  EXPECT_TRUE(receiver.VerifySignature(kMessage, second));
}

TEST(NtlmSignerTest, RefusesChangedMessagesAndWrongLengths) {
  NtlmSigner sender(kKey);
  auto signature = sender.MakeSignature(kMessage);
  std::vector<uint8_t> changed = kMessage;
  changed.back() ^= 1;
  EXPECT_FALSE(NtlmSigner(kKey).VerifySignature(changed, signature));
  EXPECT_FALSE(NtlmSigner(kKey).VerifySignature(kMessage, std::span(signature).first(15)));
  EXPECT_FALSE(NtlmSigner(FromHex("00112233445566778899aabbccddeeff")).VerifySignature(kMessage, signature));
  EXPECT_TRUE(NtlmSigner(kKey).VerifySignature(kMessage, signature));
}

}  // namespace
}  // namespace tarvex::transport
