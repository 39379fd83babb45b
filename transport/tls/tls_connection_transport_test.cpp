/*
 * Runs TlsConnectionTransport against local servers and checks which certificates it accepts, what
 * it reports and how it ends. A typical test starts a server with a chosen certificate or protocol
 * option, connects through Connect, then looks at the certificate status, the description or the
 * exception; Exchange proves that the stream really carries data. A server takes one client at a
 * time, so a transport is closed before the next one connects to the same server. The enabled
 * protocols are static state shared by the transports, so they are reset between tests.
 */
#include "transport/tls/tls_connection_transport.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_future.hpp>

#include <future>

#include "foundation/errors/cause_code.h"
#include "foundation/testing/run_blocking.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tls/session_summary_formatter.h"
#include "transport/tls/ssl_protocols.h"
#include "transport/tls/tls_test_fixture.h"

namespace tarvex::transport {

using foundation::RunBlocking;
namespace {

using foundation::CauseCode;
using std::chrono::hours;

class TlsConnectionTransportTest : public TlsTestFixture {
 protected:
  // A test that narrows the enabled protocols would change the handshakes of later tests in the
  // same process. Resetting them to 0 here also covers a test that left early through a failed
  // ASSERT.
  void TearDown() override {
    TlsConnectionTransport::SetEnabledProtocols(0);
    TlsTestFixture::TearDown();
  }

  // The fixture's trust store goes in, so certificates issued by authority_ verify while those of
  // another root do not.
  std::shared_ptr<TlsConnectionTransport> NewTransport() {
    return std::make_shared<TlsConnectionTransport>(Connector(), trust_);
  }

  // Blocks until the connect coroutine has finished, and an exception from it reaches the test.
  // Leaving options out passes no certificate options at all, which the tests use for the ordinary
  // check of chain and name.
  ConnectionInfo Connect(TlsConnectionTransport& transport, const std::string& host, int port,
                         std::optional<CertificateOptions> options = std::nullopt) {
    return RunBlocking(Executor(),
                       transport.ConnectAsync(transport_kind::kTls, host, port, {options, nullptr}));
  }

  // Sends a line through the secured stream and reads the server's reversed answer.
  std::string Exchange(TlsConnectionTransport& transport, const std::string& line) {
    auto stream = transport.GetStream();
    // The server reverses line by line, so it needs the newline before it answers.
    const std::string text = line + "\n";
    RunBlocking(Executor(),
                stream->WriteBytesAsync({reinterpret_cast<const uint8_t*>(text.data()), text.size()}));
    std::string answer;
    // The answer may arrive in several pieces, so reading goes on until the newline is there. A
    // count of 0 is the end of the stream; leaving the loop then makes the caller's comparison
    // fail instead of reading forever.
    while (answer.find('\n') == std::string::npos) {
      uint8_t buffer[256];
      const size_t count = RunBlocking(Executor(), stream->ReadAsync(buffer));
      if (count == 0) break;
      answer.append(reinterpret_cast<const char*>(buffer), count);
    }
    return answer;
  }
};

// The refused certificates each break either the chain or the name, so the expected cause is
// unambiguous. The expired one, for example, is named correctly for localhost and ran out 24 hours
// ago, which must count as a chain problem.
TEST_F(TlsConnectionTransportTest, CertificatesEndInAcceptanceOrTheirCause) {
  platform::TestCertificateAuthority stranger("Unknown Root");
  struct Case {
    const char* name;
    platform::IssuedCertificate certificate;
    const char* host;
    int32_t cause;  // 0: accepted
  };
  const Case cases[] = {
      {"valid chain, by name", authority_.Issue(ForLocalhost()), "localhost", 0},
      {"valid chain, by IP address", authority_.Issue(ForLocalhost()), "127.0.0.1", 0},
      {"self-signed", platform::TestCertificateAuthority::SelfSigned(ForLocalhost()), "localhost",
       CauseCode::kCertificateChainInvalid},
      {"wrong name", authority_.Issue({"other.test", {"other.test"}, {}}), "localhost",
       CauseCode::kCertificateNameMismatch},
      {"IP not in the certificate", authority_.Issue({"localhost", {"localhost"}, {}}), "127.0.0.1",
       CauseCode::kCertificateNameMismatch},
      {"expired", authority_.Issue({"localhost", {"localhost"}, {"127.0.0.1"}, -hours(48), -hours(24)}),
       "localhost", CauseCode::kCertificateChainInvalid},
      {"untrusted authority", stranger.Issue(ForLocalhost()), "localhost",
       CauseCode::kCertificateChainInvalid},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The certificate is fixed when a server starts, so each case gets a server of its own.
    auto server = Serve(c.certificate);
    auto transport = NewTransport();
    if (c.cause == 0) {
      auto info = Connect(*transport, c.host, server->Port());
      // An ASSERT, because the next lines dereference the status.
      ASSERT_TRUE(info.CertificateStatus.has_value());
      EXPECT_EQ(info.CertificateStatus->Cause, 0);
      EXPECT_EQ(info.CertificateStatus->Details.Der, c.certificate.Cert.Der());
      // The connection was requested as kTls, yet the reported endpoint has the kind kTcp.
      EXPECT_EQ(info.Endpoint.Kind, transport_kind::kTcp);
      EXPECT_TRUE(transport->PeerCertificateValid());
      EXPECT_EQ(Exchange(*transport, "hello"), "olleh\n");
    } else {
      try {
        Connect(*transport, c.host, server->Port());
        // Reached only when Connect returned normally, which would mean that a bad certificate got
        // through.
        ADD_FAILURE() << "accepted";
      } catch (const CertificateFailureException& e) {
        // The cause travels twice, as the exception's HResult and inside its status, and both must
        // agree. The status also has to describe the very certificate the server sent, hence the
        // comparison of the encoded bytes.
        EXPECT_EQ(e.HResult(), c.cause);
        EXPECT_EQ(e.Status().Cause, c.cause);
        EXPECT_EQ(e.Status().Details.Der, c.certificate.Cert.Der());
        EXPECT_EQ(e.Status().Details.Subject, c.certificate.Cert.SubjectText());
      }
      EXPECT_FALSE(transport->PeerCertificateValid());
    }
  }
}

TEST_F(TlsConnectionTransportTest, PinnedCertificateIsAcceptedOnlyWhenItMatches) {
  auto selfSigned = platform::TestCertificateAuthority::SelfSigned(ForLocalhost());
  auto server = Serve(selfSigned);
  CertificateOptions pinned;
  pinned.ValidationMode = CertificateOptions::kPinned;
  // The pin is the SHA-1 hash of the certificate itself, so no trusted root is needed for a match.
  pinned.Pinned = PinnedCertificate{selfSigned.Cert.Sha1Hash(), "device"};

  auto transport = NewTransport();
  auto info = Connect(*transport, "localhost", server->Port(), pinned);
  // Accepted through the pin; the status keeps the chain problem it was accepted with.
  EXPECT_EQ(info.CertificateStatus->Cause, CauseCode::kCertificateChainInvalid);
  // PeerCertificateValid tells whether the certificate was free of errors, not whether it was
  // accepted.
  EXPECT_FALSE(transport->PeerCertificateValid());
  EXPECT_EQ(Exchange(*transport, "pinned"), "dennip\n");
  transport->Close();  // s_server serves one client at a time

  // Flips the top bit of the first hash byte, for example 0x1F to 0x9F. One differing bit must be
  // enough for the pin not to match, and the server still presents the same certificate.
  pinned.Pinned->Hash.front() ^= 0x80;
  auto refused = NewTransport();
  EXPECT_THROW(Connect(*refused, "localhost", server->Port(), pinned), CertificateFailureException);
}

TEST_F(TlsConnectionTransportTest, AcceptAnyIsAnExplicitChoiceOnly) {
  // Wrong in two ways for localhost: the chain has no trusted anchor (flag 4) and the name differs
  // (flag 2), which together give 6.
  auto selfSigned = platform::TestCertificateAuthority::SelfSigned({"other.test", {"other.test"}, {}});
  auto server = Serve(selfSigned);
  CertificateOptions acceptAny;
  acceptAny.ValidationMode = CertificateOptions::kAcceptAny;
  auto transport = NewTransport();
  auto info = Connect(*transport, "localhost", server->Port(), acceptAny);
  EXPECT_EQ(info.CertificateStatus->Cause, CauseCode::kCertificateChainInvalid);  // flags 6: chain wins
  EXPECT_FALSE(transport->PeerCertificateValid());
  transport->Close();
  auto strict = NewTransport();
  // Default options bring back the strict check, so the certificate that was just accepted is
  // refused.
  EXPECT_THROW(Connect(*strict, "localhost", server->Port(), CertificateOptions{}),
               CertificateFailureException);
}

TEST_F(TlsConnectionTransportTest, NegotiatesTls12AndTls13AndDescribesThem) {
  auto certificate = authority_.Issue(ForLocalhost());
  struct Case {
    const char* serverOption;
    int32_t protocol;
    const char* protocolText;
  };
  // The description has no text of its own for TLS 1.3, so the formatter's fallback text is
  // expected there.
  const Case cases[] = {{"-tls1_2", ssl_protocols::kTls12, "TLS 1.2"},
                        {"-tls1_3", ssl_protocols::kTls13, SessionSummaryFormatter::kFallbackText}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serverOption);
    // The option holds the server to one version, which makes the negotiated version predictable
    // although the client offers its defaults.
    auto server = Serve(certificate, {c.serverOption});
    auto transport = NewTransport();
    Connect(*transport, "localhost", server->Port());
    auto stream = transport->GetStream();
    EXPECT_EQ(stream->SslProtocol(), c.protocol);
    auto line = transport->Description();
    ASSERT_TRUE(line.has_value());
    // Cipher and hash depend on what both sides agree on, so they are taken from the stream. The
    // key exchange, the order, the separators and the certificate text are fixed here.
    const std::string expected = std::string("CALG_ECDH_EPHEM, ") +
                                 SessionSummaryFormatter::CipherName(stream->CipherAlgorithm()) + ", " +
                                 SessionSummaryFormatter::HashName(stream->HashAlgorithm()) + " / " +
                                 c.protocolText + " / certificate: CN=localhost,O=Tarvex Tests";
    EXPECT_EQ(*line, expected);
    EXPECT_EQ(Exchange(*transport, "abc"), "cba\n");
  }
}

// CipherAlgorithm returns 0 for ChaCha20-Poly1305, so the number alone cannot supply the name
// expected in the description.
TEST_F(TlsConnectionTransportTest, ChaCha20SuiteIsDescribedByName) {
  auto server = Serve(authority_.Issue(ForLocalhost()),
                      {"-tls1_3", "-ciphersuites", "TLS_CHACHA20_POLY1305_SHA256"});
  auto transport = NewTransport();
  Connect(*transport, "localhost", server->Port());
  auto line = transport->Description();
  ASSERT_TRUE(line.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test; any other text
  // gives npos.
  EXPECT_EQ(line->rfind("CALG_ECDH_EPHEM, CHACHA20-POLY1305, SHA256 / ", 0), 0u) << *line;
}

TEST_F(TlsConnectionTransportTest, EnabledProtocolsLimitTheVersionsOffered) {
  auto server = Serve(authority_.Issue(ForLocalhost()), {"-tls1_3"});
  // The client now offers TLS 1.2 alone to a server that speaks TLS 1.3 alone, so there is no
  // common version.
  TlsConnectionTransport::SetEnabledProtocols(ssl_protocols::kTls12);
  auto transport = NewTransport();
  EXPECT_THROW(Connect(*transport, "localhost", server->Port()), TlsFailureException);
  // The versions are settled before the server sends its certificate, so there is nothing to
  // record.
  EXPECT_FALSE(transport->CertificateStatus().has_value());
  transport->Close();
  // The platform default value means the TLS layer's defaults, never SSL 3.0 and TLS 1.0 alone.
  TlsConnectionTransport::SetEnabledProtocols(ssl_protocols::kDefault);
  auto platformDefault = NewTransport();
  Connect(*platformDefault, "localhost", server->Port());
  EXPECT_EQ(platformDefault->GetStream()->SslProtocol(), ssl_protocols::kTls13);
  platformDefault->Close();  // the server serves one client at a time
  TlsConnectionTransport::SetEnabledProtocols(ssl_protocols::kTls12 | ssl_protocols::kTls13);
  auto both = NewTransport();
  Connect(*both, "localhost", server->Port());
  // With both versions offered, the one the server speaks is chosen.
  EXPECT_EQ(both->GetStream()->SslProtocol(), ssl_protocols::kTls13);
}

TEST_F(TlsConnectionTransportTest, SilentServerCostsTheTimeLimitAndItsSocket) {
  // Takes the TCP connection, never answers the handshake.
  asio::ip::tcp::acceptor silent(pool_, {asio::ip::make_address("127.0.0.1"), 0});
  auto transport = NewTransport();
  ConnectOptions options;
  options.TimeLimit = std::chrono::milliseconds(300);
  // Started through a future instead of RunBlocking, because this thread has to accept the
  // connection while the attempt is running.
  auto attempt = asio::co_spawn(
      Executor(), transport->ConnectAsync(transport_kind::kTls, "localhost", silent.local_endpoint().port(), options),
      asio::use_future);
  asio::ip::tcp::socket accepted = silent.accept();
  // The 10 seconds only guard the test: an attempt that ignored its 300 ms limit would otherwise
  // block in get for good.
  ASSERT_EQ(attempt.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  try {
    attempt.get();
    ADD_FAILURE() << "the handshake with a silent server succeeded";
  } catch (const SocketException& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10060);
  }
  // The client's first handshake message is still waiting in the socket, so it is read away until
  // an error appears. End of file and reset both prove that the client closed its socket.
  std::vector<uint8_t> buffer(4096);
  asio::error_code error;
  while (!error) accepted.read_some(asio::buffer(buffer), error);
  EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error.message();
}

TEST_F(TlsConnectionTransportTest, WrongKindFailsBeforeAnyNetworkActivity) {
  auto transport = NewTransport();
  // Nothing needs to listen on port 1, since the kind is checked before a connection is tried.
  EXPECT_THROW(RunBlocking(Executor(), transport->ConnectAsync(transport_kind::kTcp, "localhost", 1, {})),
               WrongTransportKindException);
  EXPECT_FALSE(transport->GetStream());
}

TEST_F(TlsConnectionTransportTest, CloseTwiceFailsAndDisposeIsFinal) {
  auto server = Serve(authority_.Issue(ForLocalhost()));
  auto transport = NewTransport();
  Connect(*transport, "localhost", server->Port());
  // Fetched before Close, because GetStream throws afterwards.
  auto stream = transport->GetStream();
  transport->Close();
  EXPECT_THROW(transport->Close(), ConnectionClosedException);
  EXPECT_THROW(transport->GetStream(), ConnectionClosedException);
  uint8_t buffer[8];
  // A stream still held after Close reports the end of data instead of throwing.
  EXPECT_EQ(RunBlocking(Executor(), stream->ReadAsync(buffer)), 0u);
  transport->Dispose();
  EXPECT_THROW(transport->IsConnected(), ObjectDisposedException);
}

TEST_F(TlsConnectionTransportTest, MissingCertificateIsRecordedWithEmptyDetails) {
  auto transport = NewTransport();
  // Called directly with flags 1, the value TlsStream passes when the peer presented no
  // certificate, so no server is needed.
  EXPECT_FALSE(transport->ValidateRemoteCertificate(nullptr, nullptr, 1));
  auto status = transport->CertificateStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->Details.HasCertificate());
  EXPECT_TRUE(status->Details.Subject.empty());
  EXPECT_EQ(status->Cause, CauseCode::kCertificateNotAvailable);
  EXPECT_FALSE(transport->PeerCertificateValid());
}

}  // namespace
}  // namespace tarvex::transport
