/*
 * Tests the client first against fixed bytes and then against impacket acting as the server. The
 * local tests pin the NEGOTIATE layout, the state rules, recovery after a bad challenge and what
 * reaches the log, all driven by one small handmade CHALLENGE. The parameterised test performs a
 * whole handshake under several flag words and compares proofs and signatures with those the peer
 * computes for itself.
 */
#include "transport/security/ntlm_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "foundation/logging/testing/log_test_fixture.h"
#include "foundation/testing/outside_peer.h"
#include "transport/common/transport_exceptions.h"
#include "transport/security/impacket_peer.h"
#include "transport/security/invalid_operation_text.h"
#include "transport/security/ntlm_flags.h"
#include "transport/security/ntlm_format_exception.h"
#include "transport/security/ntlm_v2_response.h"
#include "transport/security/test_hex.h"

namespace tarvex::transport {
namespace {

using testing::ErrorOf;
using testing::FindLogged;
using testing::FromHex;
using ::testing::HasSubstr;
using testing::ImpacketPeer;
using testing::ToHex;

// A CHALLENGE with UNICODE, NTLM, EXTENDED_SESSIONSECURITY, TARGET_INFO and an 8-byte AV list.
std::vector<uint8_t> SmallChallenge() {
  // A 48-byte header is followed by a 12-byte target name at 0x30 (48) and the 8-byte AV list at
  // 0x3c (60), 68 bytes in all. The flag bytes 15 82 89 20 read little-endian as 0x20898215. The
  // list holds one entry with id 7 and no data, then the four-byte terminator.
  return FromHex(
      "4e544c4d53535000 02000000 0c000c00 30000000 15828920 0123456789abcdef 0000000000000000"
      "08000800 3c000000 44006f006d00610069006e00 0700 0000 00000000");
}

class NtlmClientTest : public foundation::LogFixture {};

TEST_F(NtlmClientTest, NegotiateIs32BytesWithTheDefaultFlags) {
  NtlmClient client;
  std::vector<uint8_t> m = client.Negotiate();
  // 17 12 08 20 is 0x20081217 in little-endian order. The last two rows are the empty buffers:
  // zero lengths, then the offset 0x20, which equals the message size.
  EXPECT_EQ(ToHex(m),
            "4e544c4d53535000"
            "01000000"
            "17120820"
            "0000000020000000"
            "0000000020000000");
  EXPECT_EQ(client.State(), 1);
}

TEST_F(NtlmClientTest, OperationsOutOfStateNameTheStateAndChangeNothing) {
  NtlmClient client;
  EXPECT_THAT(ErrorOf([&] { client.Sign(std::vector<uint8_t>{1}); }), HasSubstr("state 0"));
  EXPECT_THAT(ErrorOf([&] { client.Authenticate(SmallChallenge(), "d", "u", "p"); }), HasSubstr("state 0"));
  client.Negotiate();
  EXPECT_THAT(ErrorOf([&] { client.Negotiate(); }), HasSubstr("state 1"));
  // The 16 zero bytes have the right signature length, but the state check throws before they are
  // looked at.
  EXPECT_THAT(ErrorOf([&] { client.Verify(std::vector<uint8_t>{1}, std::vector<uint8_t>(16)); }),
              HasSubstr("state 1"));
  EXPECT_EQ(client.State(), 1);
  client.Authenticate(SmallChallenge(), "Domain", "User", "Password");
  // States 2 and 3 are passed inside the one Authenticate call, so a caller sees the client go
  // straight from 1 to 4.
  EXPECT_EQ(client.State(), 4);
  EXPECT_THAT(ErrorOf([&] { client.Authenticate(SmallChallenge(), "d", "u", "p"); }), HasSubstr("state 4"));
  client.Reset();
  EXPECT_EQ(client.State(), 0);
  EXPECT_THAT(ErrorOf([&] { client.Sign(std::vector<uint8_t>{1}); }), HasSubstr("state 0"));
}

TEST_F(NtlmClientTest, MalformedChallengeIsRefusedAndLeavesStateOne) {
  NtlmClient client;
  client.Negotiate();
  std::vector<uint8_t> bad = SmallChallenge();
  // Byte 44 is the low byte of the target info offset, so 0x3c turns into 0xF0: offset 240 in a
  // 68-byte message.
  bad[44] = 0xF0;  // target info offset far outside
  EXPECT_THROW(client.Authenticate(bad, "Domain", "User", "Password"), NtlmFormatException);
  EXPECT_EQ(client.State(), 1);
  // The same client accepts a good challenge without a new Negotiate, which shows that the refusal
  // left nothing behind.
  EXPECT_NO_THROW(client.Authenticate(SmallChallenge(), "Domain", "User", "Password"));
}

TEST_F(NtlmClientTest, AuthenticateAnswersWithAnNtlmV2ResponseOverTheTargetInfo) {
  NtlmClient client;
  client.Negotiate();
  std::vector<uint8_t> m = client.Authenticate(SmallChallenge(), "Domain", "User", "Password");
  // LM response empty; NT response 16 + 28 + 8 bytes, last in the message.
  EXPECT_EQ(m[12] | m[13] << 8, 0);
  // The 52 bytes are the 16-byte proof, the 28 fixed bytes of the blob and the 8-byte AV list
  // copied from the challenge.
  EXPECT_EQ(m[20] | m[21] << 8, 16 + 28 + 8);
  // Offset plus length equals the message size, so nothing follows the NT response.
  EXPECT_EQ(m.size(), static_cast<std::size_t>(m[24] | m[25] << 8) + 52);
}

TEST_F(NtlmClientTest, FlagsAreLoggedBitByBitButNeverTheSecrets) {
  // Logging has to be opened before the handshake, because LogFlags returns at once when its level
  // and category are not written.
  foundation::Log::SetLevel(4);
  foundation::Log::SetCategoryMask(0x100);
  NtlmClient client;
  client.Negotiate();
  client.Authenticate(SmallChallenge(), "Domain", "User", "S3cretPassw0rd");
  std::vector<std::string> texts = sink_->Texts();
  std::string all;
  for (const auto& t : texts) all += t + "\n";
  EXPECT_THAT(all, HasSubstr("NEGOTIATE flags 0x20081217"));
  EXPECT_THAT(all, HasSubstr("0x00000010 NTLMSSP_NEGOTIATE_SIGN"));
  EXPECT_THAT(all, HasSubstr("0x20000000 NTLMSSP_NEGOTIATE_128"));
  EXPECT_THAT(all, HasSubstr("CHALLENGE flags 0x20898215"));
  const std::string password = "S3cretPassw0rd";
  // The NT hash is searched for as well as the password, since NTLM responses can be computed from
  // the hash alone.
  const SecureBytes ntHash = NtlmV2Response::NtHash(password);
  const std::vector<std::pair<std::string, std::vector<uint8_t>>> secrets = {
      {"password", {password.begin(), password.end()}},
      {"NT hash", {ntHash.begin(), ntHash.end()}},
  };
  for (const auto& [name, bytes] : secrets) EXPECT_EQ(FindLogged(all, bytes), std::nullopt) << name;
  // A header per word, then one line per set bit: eight for the NEGOTIATE word, nine for the CHALLENGE.
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(),
                          [](const std::string& t) { return t.find("  0x") != std::string::npos; }),
            8 + 9);
}

TEST(NtlmClientFlagNameTest, NamesDefinedReservedAndOtherValues) {
  EXPECT_EQ(NtlmClient::FlagName(0x1), "NTLMSSP_NEGOTIATE_UNICODE");
  EXPECT_EQ(NtlmClient::FlagName(0x80000), "NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY");
  EXPECT_EQ(NtlmClient::FlagName(0x80000000), "NTLMSSP_NEGOTIATE_56");
  for (uint32_t reserved : {0x8u, 0x400u, 0x01000000u, 0x02000000u, 0x04000000u, 0x08000000u, 0x10000000u}) {
    EXPECT_EQ(NtlmClient::FlagName(reserved), "NTLMSSP_RESERVED") << std::hex << reserved;
  }
  EXPECT_EQ(NtlmClient::FlagName(0), "NTLMSSP_UNKNOWN");
  // Two valid bits together are not a flag name, even though each has one of its own.
  EXPECT_EQ(NtlmClient::FlagName(0x3), "NTLMSSP_UNKNOWN");
}

// Interoperability with impacket as the server: it builds the CHALLENGE, reads our NEGOTIATE and
// AUTHENTICATE, recomputes the NTLMv2 proof over our blob, and signs with both derived keys.
class NtlmClientImpacketTest : public ::testing::TestWithParam<uint32_t> {
 protected:
  // Runs before each flag word's test, so a machine without the Python package is reported before
  // any message is built.
  void SetUp() override {
    if (!ImpacketPeer::Available()) {
      TARVEX_OUTSIDE_PEER_MISSING("python3-impacket for /usr/bin/python3");
    }
  }
};

TEST_P(NtlmClientImpacketTest, ImpacketAcceptsOurMessagesAndSignatures) {
  const uint32_t challengeFlags = GetParam();
  const std::string serverChallenge = "0123456789abcdef";
  auto built =
      ImpacketPeer::Run({{"op", "challenge"},
                         {"flags", challengeFlags},
                         {"server_challenge", serverChallenge},
                         {"target_name", "Domain"},
                         {"av_pairs", {{2, "44006f006d00610069006e00"}, {1, "53006500720076006500720000"}}}});
  // Has to be a fatal assertion, because the optional is dereferenced just below.
  ASSERT_TRUE(built.has_value());

  NtlmClient client;
  const std::vector<uint8_t> negotiate = client.Negotiate();
  const std::vector<uint8_t> authenticate =
      client.Authenticate(FromHex((*built)["message"].get<std::string>()), "Dömain", "Üser", "Pässword");

  // These are hex strings, so the last one is 1000 bytes of 0xAA, not 2000 letters. The empty
  // string checks a signature made over the sequence number alone.
  const std::vector<std::string> clientMessages = {"", "48656c6c6f", std::string(2000, 'a')};
  const std::vector<std::string> serverMessages = {"7365727665722031", "7365727665722032"};
  auto check = ImpacketPeer::Run({{"op", "check"},
                                  {"negotiate", ToHex(negotiate)},
                                  {"authenticate", ToHex(authenticate)},
                                  {"server_challenge", serverChallenge},
                                  {"user", "Üser"},
                                  {"password", "Pässword"},
                                  {"domain", "Dömain"},
                                  {"client_messages", clientMessages},
                                  {"server_messages", serverMessages}});
  ASSERT_TRUE(check.has_value());
  const nlohmann::json& r = *check;

  EXPECT_EQ(r["negotiate_flags"].get<uint32_t>(), 0x20081217u);
  EXPECT_EQ(r["negotiate_length"].get<int>(), 32);
  const bool unicode = (challengeFlags & NtlmFlags::kUnicode) != 0;
  // Without the UNICODE bit the names travel in the 8-bit form, where ö, two bytes in UTF-8,
  // becomes a single '?'.
  EXPECT_EQ(r["domain"].get<std::string>(), unicode ? "Dömain" : "D?main");
  EXPECT_EQ(r["user"].get<std::string>(), unicode ? "Üser" : "?ser");
  EXPECT_EQ(r["lm_length"].get<int>(), 0);
  EXPECT_EQ(r["nt_proof_sent"], r["nt_proof_expected"]);

  // The index doubles as the sequence number: the peer signed the same list in order, so signing
  // in another order or skipping a message would make the comparison fail.
  for (std::size_t i = 0; i < clientMessages.size(); ++i) {
    auto signature = client.Sign(FromHex(clientMessages[i]));
    EXPECT_EQ(ToHex(signature), r["client_signatures"][i].get<std::string>()) << "client message " << i;
  }
  // Verification starts at sequence 0 again although three messages have been signed, because the
  // receiving signer counts separately.
  for (std::size_t i = 0; i < serverMessages.size(); ++i) {
    EXPECT_TRUE(
        client.Verify(FromHex(serverMessages[i]), FromHex(r["server_signatures"][i].get<std::string>())))
        << "server message " << i;
  }
}

// The first two words differ by 0xC0000000, the KEY_EXCH and 56 bits, and both contain VERSION
// (0x02000000). The third ends in 6, so OEM is set and UNICODE is clear, which selects the '?'
// expectations above.
INSTANTIATE_TEST_SUITE_P(ChallengeFlags, NtlmClientImpacketTest,
                         ::testing::Values(0xE2898215u,    // UNICODE, ESS, TARGET_INFO, 128, KEY_EXCH, 56
                                           0x22898215u,    // the same with VERSION
                                           0x00888206u));  // OEM without UNICODE

}  // namespace
}  // namespace tarvex::transport
