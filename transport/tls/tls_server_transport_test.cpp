/*
 * Checks TlsServerTransport by opening a plain TCP connection first and then securing its stream,
 * as a protocol upgrade would. The transport under test does not own the connection, so tcp has to
 * outlive the upgrade, and its state afterwards shows whether closing touched it. Certificate
 * cases compare the exception or the recorded status with the expected cause. The last test uses a
 * small table in place of the real one to check registration.
 */
#include "transport/tls/tls_server_transport.h"

#include <gtest/gtest.h>

#include "foundation/errors/cause_code.h"
#include "foundation/testing/run_blocking.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tls/ssl_protocols.h"
#include "transport/tls/tls_connection_transport.h"
#include "transport/tls/tls_test_fixture.h"

namespace tarvex::transport {

using foundation::RunBlocking;
namespace {

using foundation::CauseCode;

class TlsServerTransportTest : public TlsTestFixture {
 protected:
  // The plain connection whose stream the upgrade secures.
  std::shared_ptr<TcpConnectionTransport> ConnectPlain(int port) {
    // Connects without TLS although the server expects it; the server simply waits for the
    // handshake that the upgrade sends later.
    auto tcp = std::make_shared<TcpConnectionTransport>(Connector());
    RunBlocking(Executor(), tcp->ConnectAsync(transport_kind::kTcp, "localhost", port, {}));
    return tcp;
  }
};

TEST_F(TlsServerTransportTest, SecuresAStreamTheCallerHolds) {
  auto server = Serve(authority_.Issue(ForLocalhost()));
  auto tcp = ConnectPlain(server->Port());
  TlsServerTransport upgrade(trust_);
  auto secured =
      RunBlocking(Executor(), upgrade.AuthenticateAsync(tcp->GetStream(), {"localhost", std::nullopt}));
  EXPECT_TRUE(upgrade.PeerCertificateValid());
  EXPECT_EQ(upgrade.CertificateStatus()->Cause, 0);
  ASSERT_TRUE(upgrade.Description().has_value());

  const std::string line = "upgrade\n";
  RunBlocking(Executor(),
              secured->WriteBytesAsync({reinterpret_cast<const uint8_t*>(line.data()), line.size()}));
  std::string answer;
  // The reversed line has the same length as the one sent, so the size tells when the answer is
  // complete.
  while (answer.size() < line.size()) {
    uint8_t buffer[64];
    auto count = RunBlocking(Executor(), secured->ReadAsync(buffer));
    // A count of 0 means that the stream ended early; without this stop the loop would never
    // finish.
    ASSERT_GT(count, 0u);
    answer.append(reinterpret_cast<const char*>(buffer), count);
  }
  EXPECT_EQ(answer, "edargpu\n");

  // Authenticates once per object.
  EXPECT_THROW(
      RunBlocking(Executor(), upgrade.AuthenticateAsync(tcp->GetStream(), {"localhost", std::nullopt})),
      InvalidOperationException);
  upgrade.Close();
  // A second Close is allowed here, whereas TlsConnectionTransport throws on it.
  upgrade.Close();
  // The inner stream stays open after the secured one is closed.
  EXPECT_TRUE(tcp->IsConnected());
}

TEST_F(TlsServerTransportTest, RefusesACertificateThatIsNotValidForTheTarget) {
  // The chain is good and only the name differs, so the cause must be the name mismatch.
  auto server = Serve(authority_.Issue({"other.test", {"other.test"}, {}}));
  auto tcp = ConnectPlain(server->Port());
  TlsServerTransport upgrade(trust_);
  try {
    // The target host, not the address of the TCP connection, is what the certificate is compared
    // with.
    RunBlocking(Executor(), upgrade.AuthenticateAsync(tcp->GetStream(), {"localhost", std::nullopt}));
    ADD_FAILURE() << "a certificate for another name secured the stream";
  } catch (const CertificateFailureException& e) {
    EXPECT_EQ(e.HResult(), CauseCode::kCertificateNameMismatch);
  }
  EXPECT_FALSE(upgrade.PeerCertificateValid());
}

TEST_F(TlsServerTransportTest, UsesTheEntrysPinWhenGiven) {
  // The name fits and the chain does not, so acceptance can come only from the pin.
  auto selfSigned = platform::TestCertificateAuthority::SelfSigned(ForLocalhost());
  auto server = Serve(selfSigned);
  auto tcp = ConnectPlain(server->Port());
  CertificateOptions pinned;
  pinned.ValidationMode = CertificateOptions::kPinned;
  pinned.Pinned = PinnedCertificate{selfSigned.Cert.Sha1Hash(), "device"};
  TlsServerTransport upgrade(trust_);
  RunBlocking(Executor(), upgrade.AuthenticateAsync(tcp->GetStream(), {"localhost", pinned}));
  EXPECT_FALSE(upgrade.PeerCertificateValid());  // accepted through the pin, not free of errors
  EXPECT_EQ(upgrade.CertificateStatus()->Cause, CauseCode::kCertificateChainInvalid);
}

TEST_F(TlsServerTransportTest, MissingCertificateIsRefusedAndRecordedWithEmptyDetails) {
  TlsServerTransport upgrade(trust_);
  // Passes what the stream passes when no certificate arrived: two null pointers and flags 1. A
  // status must still be recorded, so that the refusal has a cause.
  EXPECT_FALSE(upgrade.ValidatePeerCertificate(nullptr, nullptr, 1));
  auto status = upgrade.CertificateStatus();
  ASSERT_TRUE(status.has_value());
  EXPECT_FALSE(status->Details.HasCertificate());
  EXPECT_EQ(status->Cause, CauseCode::kCertificateNotAvailable);
}

TEST_F(TlsServerTransportTest, DisposedTransportRefusesToAuthenticate) {
  TlsServerTransport upgrade(trust_);
  upgrade.Dispose();
  // Repeating Dispose has no effect, since the first call leaves disposed_ set.
  upgrade.Dispose();
  // The null stream is harmless because the disposed check comes before the stream is used.
  EXPECT_THROW(RunBlocking(Executor(), upgrade.AuthenticateAsync(nullptr, {"localhost", std::nullopt})),
               ObjectDisposedException);
  EXPECT_THROW(upgrade.Close(), ObjectDisposedException);
}

}  // namespace
}  // namespace tarvex::transport

namespace tarvex::transport {
namespace {

// Has just the two methods the Register templates call, so the test needs no process-wide table.
// Registering again replaces the earlier factory, both for a kind and in the slot.
struct FakeTlsTable {
  void AddPrimary(TransportKind kind, std::shared_ptr<TransportFactory> factory) { primary[kind] = factory; }
  void SetTlsServerFactory(std::shared_ptr<ServerRoleTlsTransportFactory> factory) { slot = factory; }
  std::map<TransportKind, std::shared_ptr<TransportFactory>> primary;
  std::shared_ptr<ServerRoleTlsTransportFactory> slot;
};

// Different protocols are registered for the two transports, so a value shared between them by
// mistake would show up in the comparisons.
TEST(TlsRegistrationTest, RegistersKind4AndTheServerRoleSlotWithTheirProtocols) {
  FakeTlsTable table;
  TlsConnectionTransport::Register(ssl_protocols::kTls12, table);
  TlsServerTransport::Register(ssl_protocols::kTls13, table);
  EXPECT_EQ(TlsConnectionTransport::EnabledProtocols(), ssl_protocols::kTls12);
  EXPECT_EQ(TlsServerTransport::EnabledProtocols(), ssl_protocols::kTls13);
  // Both values are static and this test has no fixture to reset them, so it does so itself before
  // other tests run.
  TlsConnectionTransport::SetEnabledProtocols(0);
  TlsServerTransport::SetEnabledProtocols(0);

  auto connection = table.primary.at(transport_kind::kTls)->Create(transport_kind::kTls);
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(connection->Kind(), transport_kind::kTls);
  // The factory answers a kind it does not make with null instead of an exception.
  EXPECT_EQ(table.primary.at(transport_kind::kTls)->Create(transport_kind::kTcp), nullptr);
  ASSERT_NE(table.slot, nullptr);
  EXPECT_NE(table.slot->Create(), nullptr);
}

}  // namespace
}  // namespace tarvex::transport
