/*
 * Exercises the certificate decision through its return value, the record it fills and the log
 * lines it writes. Certificates come from a test authority, and the flags are passed in by hand,
 * so each case sets its errors independently of the certificate used. The first fixture covers the
 * standard strategy; the derived one adds an anchor file and turns on the process-wide alternative
 * strategy for the length of a test.
 */
#include "transport/certificates/tls_certificate_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/logging/testing/log_test_fixture.h"
#include "platform/testing/test_certificate_authority.h"

namespace tarvex::transport {
namespace {

using platform::Certificate;

class TlsCertificatePolicyTest : public foundation::LogFixture {
 protected:
  // Without a pin argument the options carry none, which is how the "pin mode without a pin" case
  // is made.
  static CertificateOptions Mode(int32_t mode, std::optional<std::vector<uint8_t>> pin = std::nullopt) {
    CertificateOptions options;
    options.ValidationMode = mode;
    if (pin) options.Pinned = PinnedCertificate{*pin, "pinned server"};
    return options;
  }

  // Must be declared before server_, whose initializer issues a certificate from it; members are
  // initialized in order of declaration.
  platform::TestCertificateAuthority authority_{"Policy Root"};
  platform::IssuedCertificate server_ = authority_.Issue({"server.test", {"server.test"}});
};

TEST_F(TlsCertificatePolicyTest, DecidesByFlagsRoleAndOptions) {
  auto pin = server_.Cert.Sha1Hash();
  auto wrongPin = pin;
  // Flipping the lowest bit of the last byte keeps the length equal, so the refusal has to come
  // from comparing the bytes and not from the size check.
  wrongPin.back() ^= 1;
  struct Case {
    const char* name;
    bool isServer;
    std::optional<CertificateOptions> options;
    int32_t flags;
    bool accepted;
    int32_t code;
  };
  // The last column is the code left in the record, equal to the input flags in every row,
  // accepted or not. Mode 7 has no case in the policy, yet it passes with flags 0 because the
  // options are not consulted then. The pin of other length drops one byte and must fail on size.
  const Case cases[] = {
      {"no errors, no options", false, std::nullopt, 0, true, 0},
      {"no errors, any options", false, Mode(7), 0, true, 0},
      {"client, chain errors, no options", false, std::nullopt, 4, false, 4},
      {"client, name mismatch, strict", false, Mode(0), 2, false, 2},
      {"server role tolerates nothing more than the client", true, std::nullopt, 1, false, 1},
      {"server role, chain errors", true, std::nullopt, 4, false, 4},
      {"accept any keeps the flags", false, Mode(2), 6, true, 6},
      {"pin matches", false, Mode(1, pin), 4, true, 4},
      {"pin differs in one byte", false, Mode(1, wrongPin), 4, false, 4},
      {"pin mode without a pin", false, Mode(1), 4, false, 4},
      {"pin of other length", false, Mode(1, std::vector<uint8_t>(pin.begin(), pin.end() - 1)), 4, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TlsCertificatePolicy policy(c.isServer, c.options, "server.test");
    std::optional<TlsCertificateException> record;
    EXPECT_EQ(policy.Validate(&server_.Cert, nullptr, c.flags, record), c.accepted);
    // Required before the dereferences below; it also shows that accepted certificates leave a
    // record.
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->Code(), c.code);
    EXPECT_EQ(record->HResult(), static_cast<int32_t>(0x80131500u));
  }
}

// A pin is configured but there is no certificate to hash, so the match fails. The record still
// exists, with flag 1 as its code and an empty certificate.
TEST_F(TlsCertificatePolicyTest, PinModeWithoutACertificateRejects) {
  TlsCertificatePolicy policy(false, Mode(1, server_.Cert.Sha1Hash()), "server.test");
  std::optional<TlsCertificateException> record;
  EXPECT_FALSE(policy.Validate(nullptr, nullptr, 1, record));
  EXPECT_EQ(record->Code(), 1);
  EXPECT_FALSE(record->Certificate().has_value());
}

TEST_F(TlsCertificatePolicyTest, AcceptAnyIsLoggedAsAWarningEachTime) {
  foundation::Log::SetLevel(2);
  // A new policy per pass shows that the warning does not depend on state kept in one policy.
  for (int i = 0; i < 2; ++i) {
    TlsCertificatePolicy policy(false, Mode(2), "server.test");
    std::optional<TlsCertificateException> record;
    EXPECT_TRUE(policy.Validate(&server_.Cert, nullptr, 4, record));
  }
  int warnings = 0;
  for (const auto& line : sink_->Lines()) {
    // Each matching line adds 1, as the condition is a boolean. The searched text is part of the
    // message in DecideWithErrors, so rewording it there makes this count 0.
    warnings += line.member == foundation::RecordingLogSink::Member::kWarning &&
                line.text.find("accepts any certificate") != std::string::npos;
  }
  EXPECT_EQ(warnings, 2);
}

TEST(TlsCertificatePolicyCauseTest, NotAvailableWinsOverChainWhichWinsOverName) {
  struct Case {
    int32_t flags;
    uint32_t cause;
  };
  // Single flags come first, then combinations: 5 is 1 and 4, 6 is 2 and 4, 7 is all three. The 8
  // matches no known flag and must give the general rejection cause.
  const Case cases[] = {{0, 0},          {1, 0xC004C02D}, {2, 0xC004C02E}, {4, 0xC004C02F},
                        {5, 0xC004C02D}, {6, 0xC004C02F}, {7, 0xC004C02D}, {8, 0xC004C030}};
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(TlsCertificatePolicy::ToCause(c.flags)), c.cause) << c.flags;
  }
}

// Adds the platform side to the base fixture: the authority's root becomes the anchor of the
// default store, so the issued server certificate can be trusted.
class AlternativeStrategyTest : public TlsCertificatePolicyTest {
 protected:
  void SetUp() override {
    TlsCertificatePolicyTest::SetUp();
    anchors_ =
        (std::filesystem::temp_directory_path() / ("tarvex_policy_" + std::to_string(::getpid()) + ".pem"))
            .string();
    std::ofstream(anchors_) << authority_.Root().Pem();
    platform::TrustStore::SetDefault(std::make_shared<platform::TrustStore>(anchors_));
    TlsCertificatePolicy::SetUseAlternative(true);
  }
  void TearDown() override {
    // The strategy switch and the default store are process-wide; left set, they would change the
    // outcome of later tests in the same process.
    TlsCertificatePolicy::SetUseAlternative(false);
    platform::TrustStore::SetDefault(nullptr);
    std::filesystem::remove(anchors_);
    TlsCertificatePolicyTest::TearDown();
  }
  std::string anchors_;
};

TEST_F(AlternativeStrategyTest, PlatformTrustClearsTheFlagsAndDistrustFallsBackToOptions) {
  // Holds just the server certificate; its root is found through the anchor file.
  std::vector<platform::ChainElement> chain{{server_.Cert, 0}};
  {
    // There are no options that could accept flags 4, so the acceptance and the code 0 can come
    // only from platform trust.
    TlsCertificatePolicy policy(false, std::nullopt, "server.test");
    std::optional<TlsCertificateException> record;
    EXPECT_TRUE(policy.Validate(&server_.Cert, &chain, 4, record));
    EXPECT_EQ(record->Code(), 0);
  }
  {
    // The certificate was issued for server.test, so the store denies it for this target, and
    // without options the flags reject it.
    TlsCertificatePolicy policy(false, std::nullopt, "other.test");
    std::optional<TlsCertificateException> record;
    EXPECT_FALSE(policy.Validate(&server_.Cert, &chain, 2, record));
    EXPECT_EQ(record->Code(), 2);
  }
  {
    // The same denial as above, but accept-any now takes it; code 2 shows that only platform trust
    // clears the flags.
    TlsCertificatePolicy policy(false, Mode(2), "other.test");
    std::optional<TlsCertificateException> record;
    EXPECT_TRUE(policy.Validate(&server_.Cert, &chain, 2, record));
    EXPECT_EQ(record->Code(), 2);
  }
}

}  // namespace
}  // namespace tarvex::transport
