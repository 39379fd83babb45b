/*
 * Runs TrustStore against chains from throwaway authorities, with one root written to a temporary
 * file as the user's anchor. A table checks the final trust result for chain and host together;
 * further tests look at the status bits of single elements, the effect of the security level, and
 * a missing anchors file. The last test redirects OpenSSL's system anchors through environment
 * variables to show when they are read, and that each store keeps its own copy.
 */
#include "platform/trust/trust_store.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "foundation/testing/scoped_environment_variable.h"
#include "platform/testing/test_certificate_authority.h"

namespace tarvex::platform {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Writes the authority's root to a PEM file before each test and removes it afterwards. The
// process id in the name keeps test processes running side by side from overwriting each other's
// file.
class TrustStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    anchorsFile_ =
        (std::filesystem::temp_directory_path() / ("tarvex_anchors_" + std::to_string(::getpid()) + ".pem"))
            .string();
    std::ofstream(anchorsFile_) << authority_.Root().Pem();
  }
  // Removing a file that is already gone is not an error, so a test may delete the anchors file
  // itself.
  void TearDown() override { std::filesystem::remove(anchorsFile_); }

  TestCertificateAuthority authority_{"Tarvex Test Root"};
  std::string anchorsFile_;
};

TEST_F(TrustStoreTest, EvaluatesChainsAgainstSystemAndUserAnchors) {
  TrustStore systemOnly;
  TrustStore withUser(anchorsFile_);
  auto valid = authority_.Issue({"server.test", {"server.test", "*.wild.test"}, {"127.0.0.1", "::1"}});
  // The validity ran from 48 to 24 hours ago; the issuer is still the trusted root, so the dates
  // are what is wrong.
  auto expired = authority_.Issue({"server.test", {"server.test"}, {}, -hours(48), -hours(24)});
  auto selfSigned = TestCertificateAuthority::SelfSigned({"server.test", {"server.test"}});
  // This root is in neither store. One case sends it along with its leaf, to show that a root the
  // peer supplies does not become an anchor.
  TestCertificateAuthority stranger("Unknown Root");
  auto untrusted = stranger.Issue({"server.test", {"server.test"}});
  CertificateRequest sha1Request{"server.test", {"server.test"}};
  sha1Request.Digest = TestSignatureDigest::kSha1;
  auto sha1Signed = authority_.Issue(sha1Request);
  CertificateRequest rsa1024Request{"server.test", {"server.test"}};
  rsa1024Request.Key = TestKeyKind::kRsa1024;
  auto rsa1024 = authority_.Issue(rsa1024Request);
  // Year 3000 or so: never-expiring certificates name dates beyond what the clock's nanoseconds hold.
  auto farFuture = authority_.Issue({"server.test", {"server.test"}, {}, -hours(1), hours(24 * 366 * 975)});

  // The chain is listed peer first, as Evaluate expects, and the name is printed when a case
  // fails.
  struct Case {
    const char* name;
    const TrustStore* store;
    std::vector<Certificate> chain;
    const char* host;
    int32_t expected;
  };
  const Case cases[] = {
      {"user anchor, name", &withUser, {valid.Cert}, "server.test", trust_result::kProceed},
      {"user anchor, leaf and root sent",
       &withUser,
       {valid.Cert, authority_.Root()},
       "server.test",
       trust_result::kProceed},
      {"user anchor, wildcard", &withUser, {valid.Cert}, "a.wild.test", trust_result::kProceed},
      {"user anchor, wildcard two labels deep",
       &withUser,
       {valid.Cert},
       "b.a.wild.test",
       trust_result::kDeny},
      {"user anchor, IPv4 literal", &withUser, {valid.Cert}, "127.0.0.1", trust_result::kProceed},
      {"user anchor, bracketed IPv6 literal", &withUser, {valid.Cert}, "[::1]", trust_result::kProceed},
      {"user anchor, other IP", &withUser, {valid.Cert}, "127.0.0.2", trust_result::kDeny},
      {"user anchor, other name", &withUser, {valid.Cert}, "other.test", trust_result::kDeny},
      {"system anchors only", &systemOnly, {valid.Cert}, "server.test", trust_result::kDeny},
      {"expired", &withUser, {expired.Cert}, "server.test", trust_result::kDeny},
      {"self-signed", &withUser, {selfSigned.Cert}, "server.test", trust_result::kDeny},
      {"unknown root", &withUser, {untrusted.Cert, stranger.Root()}, "server.test", trust_result::kDeny},
      {"no chain", &withUser, {}, "server.test", trust_result::kDeny},
      {"leaf signed with SHA-1", &withUser, {sha1Signed.Cert}, "server.test", trust_result::kDeny},
      {"RSA-1024 leaf", &withUser, {rsa1024.Cert}, "server.test", trust_result::kDeny},
      {"valid past 2262", &withUser, {farFuture.Cert}, "server.test", trust_result::kProceed},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.store->Evaluate(c.chain, c.host), c.expected) << c.name;
  }
}

TEST_F(TrustStoreTest, VerificationGivesEachChainElementItsProblems) {
  TrustStore withUser(anchorsFile_);
  auto expired = authority_.Issue({"server.test", {"server.test"}, {}, -hours(48), -hours(24)});
  auto selfSigned = TestCertificateAuthority::SelfSigned({"server.test", {"server.test"}});
  TestCertificateAuthority stranger("Unknown Root");
  auto orphan = stranger.Issue({"server.test", {"server.test"}});

  auto verification = withUser.VerifyServerChain(expired.Cert, {});
  EXPECT_EQ(verification.Anchor, TrustAnchor::kNone);
  // A fatal assertion, because the next line would index an empty vector if it did not hold.
  ASSERT_FALSE(verification.Chain.empty());
  // The bit is tested with a mask because one element can carry several problems at once.
  EXPECT_NE(verification.Chain[0].Status & chain_status::kNotTimeValid, 0);

  verification = withUser.VerifyServerChain(selfSigned.Cert, {});
  EXPECT_EQ(verification.Anchor, TrustAnchor::kNone);
  // A self-signed leaf is its own root at depth 0, and that root is not among the anchors.
  EXPECT_NE(verification.Chain[0].Status & chain_status::kUntrustedRoot, 0);

  // Here the unknown root is not sent, so no issuer can be found and the chain counts as partial
  // rather than as ending in an untrusted root.
  verification = withUser.VerifyServerChain(orphan.Cert, {});
  EXPECT_EQ(verification.Anchor, TrustAnchor::kNone);
  EXPECT_NE(verification.Chain[0].Status & chain_status::kPartialChain, 0);

  auto valid = authority_.Issue({"server.test", {"server.test"}});
  verification = withUser.VerifyServerChain(valid.Cert, {});
  EXPECT_EQ(verification.Anchor, TrustAnchor::kUser);
  // Only the leaf was passed in; the second element is the root that OpenSSL found in the user's
  // store.
  ASSERT_EQ(verification.Chain.size(), 2u);
  EXPECT_EQ(verification.Chain[1].Cert.Der(), authority_.Root().Der());
  // The OR of both statuses is zero only if neither element has a problem.
  EXPECT_EQ(verification.Chain[0].Status | verification.Chain[1].Status, 0);
}

TEST_F(TrustStoreTest, WeakKeysAndDigestsFailAtTheConnectionsSecurityLevel) {
  TrustStore withUser(anchorsFile_);
  CertificateRequest sha1Request{"server.test", {"server.test"}};
  sha1Request.Digest = TestSignatureDigest::kSha1;
  CertificateRequest rsa1024Request{"server.test", {"server.test"}};
  rsa1024Request.Key = TestKeyKind::kRsa1024;
  for (const auto& request : {sha1Request, rsa1024Request}) {
    auto weak = authority_.Issue(request);
    // Level 2 asks for about 112 bits of strength, which neither a 1024-bit RSA key nor a SHA-1
    // signature reaches. OpenSSL reports them as different errors, and StatusOf maps both to
    // kNotSignatureValid.
    auto strict = withUser.VerifyServerChain(weak.Cert, {}, 2);
    EXPECT_EQ(strict.Anchor, TrustAnchor::kNone);
    ASSERT_FALSE(strict.Chain.empty());
    EXPECT_NE(strict.Chain[0].Status & chain_status::kNotSignatureValid, 0);
    // A connection that lowered its level accepts what its level allows.
    EXPECT_EQ(withUser.VerifyServerChain(weak.Cert, {}, 0).Anchor, TrustAnchor::kUser);
  }
}

TEST_F(TrustStoreTest, UnreadableAnchorsFileIsRefused) {
  // The constructor itself has to throw, as no verification follows that could reveal the bad
  // path.
  EXPECT_THROW(TrustStore("/nonexistent/anchors.pem"), std::runtime_error);
}

// The system bundle is parsed at the first verification and kept from then on; the user's file is read
// where it is named. Swapping the system bundle's location (OpenSSL's own SSL_CERT_FILE) shows when each
// is read.
TEST_F(TrustStoreTest, SystemAnchorsAreReadAtTheFirstVerificationAndOnce) {
  const auto folder = std::filesystem::temp_directory_path() / ("tarvex_system_anchors_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string bundle = (folder / "bundle.pem").string();
  const foundation::ScopedEnvironmentVariable bundleFile("SSL_CERT_FILE", bundle.c_str());
  // OpenSSL also searches a certificate folder, by hashed file names. Pointing it at this folder,
  // where bundle.pem has no such name, keeps the machine's real anchors out of the test.
  const foundation::ScopedEnvironmentVariable bundleFolder("SSL_CERT_DIR", folder.c_str());

  TestCertificateAuthority systemRoot("Tarvex Test System Root");
  auto bySystem = systemRoot.Issue({"server.test", {"server.test"}});
  auto byUser = authority_.Issue({"server.test", {"server.test"}});
  {
    TrustStore systemOnly;
    TrustStore withUser(anchorsFile_);
    std::filesystem::remove(anchorsFile_);  // the user's file was read when the store was made
    // The bundle is written after both stores are made, so the results below can only come from
    // reading it at the first verification.
    std::ofstream(bundle) << systemRoot.Root().Pem();
    EXPECT_EQ(systemOnly.Evaluate(std::vector{bySystem.Cert}, "server.test"), trust_result::kUnspecified);
    // The combined store holds the system anchors too, but the system store is tried first, so the
    // answer is kUnspecified and not kProceed.
    EXPECT_EQ(withUser.Evaluate(std::vector{bySystem.Cert}, "server.test"), trust_result::kUnspecified);
    EXPECT_EQ(withUser.Evaluate(std::vector{byUser.Cert}, "server.test"), trust_result::kProceed);
    std::filesystem::remove(bundle);  // already read: the stores keep what they read
    // Reading the bundle again now would find nothing and give kDeny, so the unchanged result
    // shows that the first reading is kept.
    EXPECT_EQ(systemOnly.Evaluate(std::vector{bySystem.Cert}, "server.test"), trust_result::kUnspecified);
    EXPECT_EQ(withUser.Evaluate(std::vector{byUser.Cert}, "server.test"), trust_result::kProceed);
  }
  {
    TrustStore madeWithoutBundle;
    // This store's first verification happens once the bundle is gone, so it has no anchors,
    // though other stores accepted the same certificate: what is read belongs to one store, not to
    // the process.
    EXPECT_EQ(madeWithoutBundle.Evaluate(std::vector{bySystem.Cert}, "server.test"), trust_result::kDeny);
  }

  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace tarvex::platform
