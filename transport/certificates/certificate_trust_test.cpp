/*
 * Checks the trust verdicts against a default trust store whose one anchor file holds a root made
 * for the test. The fixture installs that store before each test and takes it out afterwards,
 * since the default is shared by the whole process.
 */
#include "transport/certificates/certificate_trust.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/testing/test_certificate_authority.h"

namespace tarvex::transport {
namespace {

class CertificateTrustTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time from sharing one file.
    anchors_ =
        (std::filesystem::temp_directory_path() / ("tarvex_trust_" + std::to_string(::getpid()) + ".pem"))
            .string();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // store is given its path.
    std::ofstream(anchors_) << authority_.Root().Pem();
    platform::TrustStore::SetDefault(std::make_shared<platform::TrustStore>(anchors_));
  }
  void TearDown() override {
    platform::TrustStore::SetDefault(nullptr);
    std::filesystem::remove(anchors_);
  }

  platform::TestCertificateAuthority authority_{"Trust Root"};
  std::string anchors_;
};

TEST_F(CertificateTrustTest, AnswersThePlatformResultForEachChain) {
  auto server = authority_.Issue({"server.test", {"server.test"}});
  std::vector<platform::ChainElement> chain{{server.Cert, 0}, {authority_.Root(), 0}};
  EXPECT_EQ(CertificateTrust::Evaluate(nullptr, "server.test"), 3);
  EXPECT_EQ(CertificateTrust::Evaluate(&chain, "server.test"), 1);
  EXPECT_EQ(CertificateTrust::Evaluate(&chain, "other.test"), 3);
  EXPECT_THROW(CertificateTrust::Evaluate(&chain, ""), std::invalid_argument);
}

TEST_F(CertificateTrustTest, BytesThatAreNotACertificateAreDenied) {
  auto server = authority_.Issue({"server.test", {"server.test"}});
  // The bad element stands first here and last below, so a valid certificate on either side must
  // not rescue the chain.
  std::vector<std::vector<uint8_t>> chain{{0x30, 0x03, 1, 2, 3}, server.Cert.Der()};
  EXPECT_EQ(CertificateTrust::EvaluateEncoded(chain, "server.test"), 3);
  chain = {server.Cert.Der(), {}};
  EXPECT_EQ(CertificateTrust::EvaluateEncoded(chain, "server.test"), 3);
}

}  // namespace
}  // namespace tarvex::transport
