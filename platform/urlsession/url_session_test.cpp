/*
 * Exercises UrlSession against a local HTTPS server using certificates made for the test. The
 * fixture writes its authority's root to an anchor file and builds the trust store from it, so
 * certificates from that authority are trusted and self-signed ones are not. Serve starts a server
 * with a given certificate, and Session makes a client using that store. Besides responses and
 * error kinds, the tests read the server's own logs, which show what was really sent.
 */
#include "platform/urlsession/url_session.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <chrono>
#include <fstream>

#include "foundation/testing/outside_peer.h"
#include "platform/testing/https_test_server.h"
#include "platform/testing/test_certificate_authority.h"
#include "platform/testing/test_http_server.h"
#include "platform/urlsession/url_session_error.h"

namespace tarvex::platform {
namespace {

using namespace std::chrono_literals;
using testing::HttpsTestServer;

// notAfter counts from now, so a negative value such as -60s makes a certificate that has already
// expired.
CertificateRequest ForLoopback(std::chrono::seconds notAfter = std::chrono::hours(24)) {
  CertificateRequest request;
  request.CommonName = "127.0.0.1";
  request.IpAddresses = {"127.0.0.1"};
  request.DnsNames = {"localhost"};
  request.NotAfter = notAfter;
  return request;
}

// Each test gets its own fixture object, hence its own authority, trust store and folder; nothing
// issued in one test is trusted in another.
class UrlSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HttpsTestServer::Available()) {
      TARVEX_OUTSIDE_PEER_MISSING(HttpsTestServer::kPython);
    }
    // mkdtemp replaces the X characters in place, so the pattern has to be a writable array.
    char pattern[] = "/tmp/tarvex-anchors-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the trust store reads it.
    std::ofstream(folder_ + "/anchors.pem") << authority_.Root().Pem();
    trust_ = std::make_shared<TrustStore>(folder_ + "/anchors.pem");
  }
  void TearDown() override {
    std::error_code ignored;
    // TearDown also runs when SetUp ended early, and then there is no folder to remove.
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

  UrlSession Session(CertificateCheck check = {}, size_t maxBytes = 64 * 1024,
                     std::chrono::milliseconds timeout = 10s) const {
    UrlSession::Options options;
    options.trust = trust_;
    options.check = std::move(check);
    options.maxBytes = maxBytes;
    options.timeout = timeout;
    return UrlSession(options);
  }

  std::unique_ptr<HttpsTestServer> Serve(const IssuedCertificate& certificate) {
    auto server = std::make_unique<HttpsTestServer>(TARVEX_HTTPS_TEST_SERVER, certificate);
    EXPECT_TRUE(server->Started());
    // The tests fetch this file as "/doc/ok.txt".
    server->Serve("ok.txt", "name=value\n");
    return server;
  }

  TestCertificateAuthority authority_{"Url Session Test CA"};
  std::shared_ptr<TrustStore> trust_;
  std::string folder_;
};

TEST_F(UrlSessionTest, TrustedServerAnswersWithItsBodyAndTheNoCacheHeader) {
  auto server = Serve(authority_.Issue(ForLoopback()));
  const auto response = Session().Get(server->Url("/doc/ok.txt"));
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(response.Body, "name=value\n");
  ASSERT_TRUE(response.Certificate);
  EXPECT_TRUE(response.Certificate->Trusted);
  EXPECT_EQ(response.Certificate->VerifyResult, X509_V_OK);
  EXPECT_EQ(server->RequestLog(), "GET /doc/ok.txt no-cache 0\n");

  // Any status is answered as it is; a redirect is not followed.
  EXPECT_EQ(Session().Get(server->Url("/status/404")).Status, 404);
  const auto moved = Session().Get(server->Url("/redirect"));
  EXPECT_EQ(moved.Status, 302);
  // The log's first line is the earlier request, with its path at position 4. Searching from 20
  // skips that one, so a match would mean a further request for the file, as following the
  // redirect might cause.
  EXPECT_EQ(server->RequestLog().find("/doc/ok.txt", 20), std::string::npos);
}

// Each refusal names its cause from the check's own record.
TEST_F(UrlSessionTest, RefusedCertificatesCarryTheirCause) {
  const auto selfSigned = TestCertificateAuthority::SelfSigned(ForLoopback());
  CertificateRequest otherName;
  otherName.CommonName = "other.example";
  otherName.DnsNames = {"other.example"};
  struct Case {
    const char* name;
    IssuedCertificate certificate;
    long cause;
    bool trusted, hostMatches, timeValid;
  } cases[] = {
      {"self-signed", selfSigned, X509_V_ERR_CERT_UNTRUSTED, false, true, true},
      {"expired", authority_.Issue(ForLoopback(-60s)), X509_V_ERR_CERT_HAS_EXPIRED, false, true, false},
      {"wrong name", authority_.Issue(otherName), X509_V_ERR_HOSTNAME_MISMATCH, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = Serve(c.certificate);
    try {
      Session().Get(server->Url("/doc/ok.txt"));
      ADD_FAILURE() << "accepted";
    } catch (const UrlSessionError& error) {
      EXPECT_EQ(error.Kind(), UrlFailure::kCertificate);
      ASSERT_TRUE(error.Certificate());
      EXPECT_EQ(error.Certificate()->VerifyResult, c.cause);
      EXPECT_EQ(error.Certificate()->Trusted, c.trusted);
      EXPECT_EQ(error.Certificate()->HostMatches, c.hostMatches);
      EXPECT_EQ(error.Certificate()->TimeValid, c.timeValid);
      EXPECT_EQ(error.Certificate()->Leaf.Der(), c.certificate.Cert.Der());
    }
    // The handshake ended before any HTTP request was sent.
    EXPECT_EQ(server->RequestLog(), "");
  }
}

// Pins are learned the way a user of the class could: a first request without a pin is refused,
// and its error carries the certificate with its hash. Each pin is then tried with its own
// certificate, with a wrong host name, with a different certificate and after expiry.
TEST_F(UrlSessionTest, PinAcceptsExactlyThatCertificateAndStillChecksNameAndTime) {
  const auto selfSigned = TestCertificateAuthority::SelfSigned(ForLoopback());
  auto server = Serve(selfSigned);
  std::array<uint8_t, 32> pin{};
  try {
    Session().Get(server->Url("/doc/ok.txt"));
    FAIL() << "accepted without a pin";
  } catch (const UrlSessionError& error) {
    ASSERT_TRUE(error.Certificate());
    pin = error.Certificate()->Sha256;
  }
  EXPECT_EQ(Session(UrlSession::PinnedTo(pin)).Get(server->Url("/doc/ok.txt")).Body, "name=value\n");
  // The same certificate under a name it is not valid for.
  CertificateRequest otherName = ForLoopback();
  otherName.IpAddresses.clear();
  const auto named = TestCertificateAuthority::SelfSigned(otherName);  // localhost only
  auto namedServer = Serve(named);
  std::array<uint8_t, 32> namedPin{};
  try {
    Session().Get(namedServer->Url("/doc/ok.txt", "localhost"));
  } catch (const UrlSessionError& error) {
    namedPin = error.Certificate()->Sha256;
  }
  // The same server and pin are used twice; only the host in the URL differs, so the name alone
  // decides between success and refusal.
  EXPECT_EQ(Session(UrlSession::PinnedTo(namedPin)).Get(namedServer->Url("/doc/ok.txt", "localhost")).Status, 200);
  EXPECT_THROW(Session(UrlSession::PinnedTo(namedPin)).Get(namedServer->Url("/doc/ok.txt")), UrlSessionError);
  // Another certificate than the pinned one.
  EXPECT_THROW(Session(UrlSession::PinnedTo(pin)).Get(namedServer->Url("/doc/ok.txt", "localhost")),
               UrlSessionError);
  // An expired certificate, pinned.
  const auto expired = TestCertificateAuthority::SelfSigned(ForLoopback(-60s));
  auto expiredServer = Serve(expired);
  try {
    Session().Get(expiredServer->Url("/doc/ok.txt"));
  } catch (const UrlSessionError& error) {
    pin = error.Certificate()->Sha256;
  }
  // The hash matches here, so the refusal comes from the validity period.
  EXPECT_THROW(Session(UrlSession::PinnedTo(pin)).Get(expiredServer->Url("/doc/ok.txt")), UrlSessionError);
}

// The URLs parse correctly, and the refusal comes from libcurl's protocol list, which Prepare sets
// to https. The plain server's request count of 0 shows that nothing was fetched before the
// refusal. Text that does not parse fails earlier and has its own kind.
TEST_F(UrlSessionTest, HttpIsRefusedBeforeAnyConnection) {
  testing::TestHttpServer plain({{"/ok", testing::TestHttpServer::Ok("x")}});
  const std::vector<std::string> urls = {plain.Url("/ok"), "ftp://127.0.0.1/x", "file:///etc/passwd"};
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    try {
      Session().Get(url);
      ADD_FAILURE() << "fetched";
    } catch (const UrlSessionError& error) {
      EXPECT_EQ(error.Kind(), UrlFailure::kSchemeRefused);
    }
  }
  EXPECT_EQ(plain.Requests("/ok"), 0);
  try {
    Session().Get("not a url");
    ADD_FAILURE() << "fetched";
  } catch (const UrlSessionError& error) {
    EXPECT_EQ(error.Kind(), UrlFailure::kBadUrl);
  }
}

TEST_F(UrlSessionTest, CapAndTimeLimit) {
  auto server = Serve(authority_.Issue(ForLoopback()));
  // The cap is inclusive: exactly 1000 bytes pass, and 1001 are refused.
  EXPECT_EQ(Session({}, 1000).Get(server->Url("/size/1000")).Body.size(), 1000u);
  try {
    Session({}, 1000).Get(server->Url("/size/1001"));
    ADD_FAILURE() << "over the cap";
  } catch (const UrlSessionError& error) {
    EXPECT_EQ(error.Kind(), UrlFailure::kTooLarge);
  }
  try {
    // The limit covers the whole exchange, handshake included, not just the wait for the body.
    Session({}, 1000, 300ms).Get(server->Url("/slow"));
    ADD_FAILURE() << "no time-out";
  } catch (const UrlSessionError& error) {
    EXPECT_EQ(error.Kind(), UrlFailure::kTimeout);
  }
}

TEST_F(UrlSessionTest, UploadSendsTheFileWithTheMethodGiven) {
  auto server = Serve(authority_.Issue(ForLoopback()));
  const std::string file = folder_ + "/clip.mp4";
  // At 200000 bytes the file is well over the session's cap of 65536, which limits the response
  // body and not the upload.
  std::string bytes(200000, '\0');
  // Since 7 is odd, each run of 256 bytes holds every byte value once, zero and line ends
  // included, so text conversion or a cut at a zero byte would show in the comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::ofstream(file, std::ios::binary) << bytes;
  EXPECT_EQ(Session().UploadFile(server->Url("/upload/200"), file, "PUT").Status, 200);
  // A 500 is an answer like any other and must not throw.
  EXPECT_EQ(Session().UploadFile(server->Url("/upload/500"), file, "POST").Status, 500);
  const auto log = server->UploadLog();
  // "PUT /upload/200 200000 " is 23 characters long, so this compares the method, path and size
  // and leaves out the rest of the line.
  EXPECT_EQ(log.substr(0, 23), "PUT /upload/200 200000 ");
  EXPECT_NE(log.find("POST /upload/500 200000 "), std::string::npos);
  EXPECT_EQ(server->ReadFile("upload-1"), bytes);
  try {
    // Perform opens the file before it starts the transfer, so this fails without contacting the
    // server.
    Session().UploadFile(server->Url("/upload/200"), folder_ + "/missing.mp4", "PUT");
    ADD_FAILURE() << "uploaded";
  } catch (const UrlSessionError& error) {
    EXPECT_EQ(error.Kind(), UrlFailure::kFile);
  }
}

}  // namespace
}  // namespace tarvex::platform
