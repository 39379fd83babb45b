/*
 * Opens a TCP connection, runs a TLS client handshake over it and keeps what the handshake learned
 * about the peer's certificate. The socket is made in the constructor; ConnectAsync connects it,
 * wraps it in a TlsStream and awaits authentication, during which ValidateRemoteCertificate is
 * called back and records its verdict. ConnectAsync then reads that verdict to choose the
 * exception or to fill its result. One mutex guards the shared state, and closed_ and disposed_
 * decide which calls are still admitted.
 */
#include "transport/tls/tls_connection_transport.h"

#include <stdexcept>

#include "foundation/logging/log_level.h"
#include "transport/certificates/tls_certificate_policy.h"
#include "transport/tcp/connect_watchdog.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tls/peer_certificate_record.h"
#include "transport/tls/session_summary_formatter.h"
#include "transport/tls/tls_log.h"

namespace tarvex::transport {
namespace {

constexpr auto kCategory = foundation::log_category::kTransport;
constexpr foundation::LogCategory kCertificateCategory = 0x1100;
constexpr const char* kObjectName = "TlsConnectionTransport";

}  // namespace

TlsConnectionTransport::TlsConnectionTransport(std::shared_ptr<TcpConnector> connector,
                                               std::shared_ptr<const platform::TrustStore> trust)
    : connector_(connector ? std::move(connector) : TcpConnector::Default()),
      trust_(std::move(trust)),
      logger_(foundation::LogSource::For(TlsLog(), this)) {
  logger_.Trace(kCategory, "Created");
  // The member connector_ is used because the parameter may have been moved from. With the socket
  // made here, Close and Dispose have something to close even before ConnectAsync runs.
  client_ = std::make_shared<SocketStream>(SocketStream::OpenDualModeSocket(connector_->Executor()), false);
}

TlsConnectionTransport::~TlsConnectionTransport() {
  Dispose();
}

// Returns a shared copy and leaves client_ in place, so the caller's socket object stays alive
// even if Dispose empties the member meanwhile. Disposal is tested first and therefore wins when
// the transport is both closed and disposed.
std::shared_ptr<SocketStream> TlsConnectionTransport::TakeOpenClient() {
  std::lock_guard lock(sync_);
  if (disposed_) throw ObjectDisposedException(kObjectName);
  if (closed_) throw ConnectionClosedException();
  return client_;
}

asio::awaitable<ConnectionInfo> TlsConnectionTransport::ConnectAsync(TransportKind kind, std::string host,
                                                                     int32_t port, ConnectOptions options) {
  auto client = TakeOpenClient();
  logger_.Trace(kCategory, "Connect kind {0} to {1} port {2}", kind, host, port);
  {
    // ValidateRemoteCertificate takes its target and options from these members, so they must be
    // stored before the handshake starts.
    std::lock_guard lock(sync_);
    targetHost_ = host;
    options_ = options.Certificate;
  }
  if (kind != transport_kind::kTls) {
    throw WrongTransportKindException(kind, "TLS");
  }
  // One limit for the whole attempt: the connector bounds resolution and connect, the watchdog the rest.
  const auto limit = connector_->LimitOr(options.TimeLimit);
  ConnectWatchdog watchdog(connector_->Executor(), limit, client);
  try {
    co_await connector_->ConnectAsync(*client, host, port, limit);
  } catch (const std::exception& e) {
    // The watchdog is asked before the error is logged and rethrown, so an expired limit is
    // reported as such and not as the connect error that came with it.
    watchdog.ThrowIfExpired();
    logger_.Error(kCategory, "Connect to {0} port {1} failed: {2}", host, port, e.what());
    throw;
  }
  client->MarkConnected();
  std::shared_ptr<TlsStream> tls;
  {
    // The lock was free during the connect, so Close or Dispose may have run by now. The flags are
    // tested and tls_ is set under one lock: a later Close or Dispose then finds the stream, and
    // an earlier one stops the attempt here.
    std::lock_guard lock(sync_);
    if (disposed_ || closed_) {
      client->Close();
      if (disposed_) throw ObjectDisposedException(kObjectName);
      throw ConnectionClosedException();
    }
    // The callback holds a plain this pointer, so the transport must outlive any handshake that
    // can still call it.
    tls_ = std::make_shared<TlsStream>(
        client,
        [this](const platform::Certificate* certificate, const std::vector<platform::ChainElement>* chain,
               int32_t flags) { return ValidateRemoteCertificate(certificate, chain, flags); },
        trust_);
    // The local copy keeps the stream alive across the await even if Dispose empties tls_.
    tls = tls_;
  }
  try {
    // The protocol flags are read at this moment, so a later SetEnabledProtocols affects later
    // handshakes only.
    co_await tls->AuthenticateAsClientAsync(host, EnabledProtocols());
  } catch (const SocketException& e) {
    // A socket failure keeps its own type when rethrown, unlike the failures handled below, which
    // are turned into certificate or TLS exceptions.
    logger_.Error(kCategory, "TLS handshake with {0} failed: {1}", host, e.what());
    client->Close();
    watchdog.ThrowIfExpired();
    throw;
  } catch (const std::exception& e) {
    logger_.Error(kCategory, "TLS handshake with {0} failed: {1}", host, e.what());
    client->Close();
    watchdog.ThrowIfExpired();
    // The certificate callback writes both members under this lock. The lock is taken only after
    // the socket is closed and the watchdog has been asked, so neither call runs with it held.
    std::lock_guard lock(sync_);
    // Only a certificate the policy refused is a certificate failure; a status recorded for an accepted
    // certificate would carry cause 0 and read as success.
    if (certificateRejected_ && status_) throw CertificateFailureException(*status_);
    // The original exception is handed on inside the new one, so its cause is not lost.
    throw TlsFailureException(std::current_exception());
  }
  auto endpoint = TcpConnectionTransport::Describe(client.get());
  logger_.Trace(kCategory, "Connected to {0}", endpoint.Address.Host);
  co_return ConnectionInfo{endpoint, CertificateStatus()};
}

// Works in three steps: copy the inputs under the lock, run the policy without it, then store the
// verdict under it again. Other threads can thus use the transport while the policy runs. The
// return value is acceptance alone: a certificate accepted with a nonzero code returns true here,
// yet PeerCertificateValid gives false.
bool TlsConnectionTransport::ValidateRemoteCertificate(const platform::Certificate* certificate,
                                                       const std::vector<platform::ChainElement>* chain,
                                                       int32_t policyErrors) {
  std::optional<CertificateOptions> options;
  std::string target;
  bool isServer = false;
  {
    std::lock_guard lock(sync_);
    // Clearing first keeps the status of an earlier validation from surviving when the policy
    // makes no record this time.
    status_.reset();
    options = options_;
    target = targetHost_;
    isServer = isServer_;
  }
  TlsCertificatePolicy policy(isServer, options, target);
  const PeerCertificateVerdict verdict = JudgePeerCertificate(policy, certificate, chain, policyErrors);
  const std::string subject = certificate ? certificate->SubjectText() : std::string("(no certificate)");
  logger_.Trace(kCertificateCategory, "Certificate {0}: policy errors {1}", subject, policyErrors);
  std::lock_guard lock(sync_);
  if (verdict.Status) status_ = verdict.Status;
  peerCertificateValid_ = verdict.Valid;
  // ConnectAsync relies on this flag to tell a refused certificate from a handshake that failed
  // for another reason.
  certificateRejected_ = !verdict.Accepted;
  if (!verdict.Accepted) logger_.Error(kCategory, "Certificate {0} rejected for {1}", subject, target);
  return verdict.Accepted;
}

// The result is null until ConnectAsync has created the stream, and the stream may still be in its
// handshake, so callers must check both.
std::shared_ptr<TlsStream> TlsConnectionTransport::GetStream() {
  std::lock_guard lock(sync_);
  if (disposed_) throw ObjectDisposedException(kObjectName);
  if (closed_) throw ConnectionClosedException();
  return tls_;
}

// Throws on a closed or disposed transport instead of returning false.
bool TlsConnectionTransport::IsConnected() {
  return TakeOpenClient()->IsConnected();
}

// The flag is set under the lock, so of two racing calls one closes and the other throws. The
// streams are closed outside the lock, the TLS stream before the socket that carries it.
void TlsConnectionTransport::Close() {
  std::shared_ptr<SocketStream> client;
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    if (disposed_) throw ObjectDisposedException(kObjectName);
    if (closed_) throw ConnectionClosedException();
    closed_ = true;
    client = client_;
    tls = tls_;
  }
  if (tls) tls->Close();
  if (client) client->Close();
}

// Unlike the overload without an argument, this one returns quietly when the transport is already
// closed or disposed. The abortive choice reaches only the socket; the TLS stream is closed the
// same way in both cases.
void TlsConnectionTransport::Close(bool abortive) {
  std::shared_ptr<SocketStream> client;
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    if (disposed_ || closed_) return;
    closed_ = true;
    client = client_;
    tls = tls_;
  }
  if (tls) tls->Close();
  if (client) client->Close(abortive);
}

// Runs its course once, also after Close, since only disposed_ is tested. Moving the pointers out
// drops the transport's own references. Because of noexcept, an exception escaping either close
// would end the process.
void TlsConnectionTransport::Dispose() noexcept {
  std::shared_ptr<SocketStream> client;
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    if (disposed_) return;
    disposed_ = true;
    client = std::move(client_);
    tls = std::move(tls_);
  }
  if (tls) tls->Close();
  if (client) client->Close();
}

std::shared_ptr<Transport> TlsConnectionTransportFactory::Create(TransportKind kind) {
  if (kind != transport_kind::kTls) return nullptr;
  return std::make_shared<TlsConnectionTransport>();
}

bool TlsConnectionTransport::IsServer() const {
  std::lock_guard lock(sync_);
  return isServer_;
}

// Validation copies this value when it begins, so a change made during a running validation does
// not affect it.
void TlsConnectionTransport::SetIsServer(bool value) {
  std::lock_guard lock(sync_);
  isServer_ = value;
}

bool TlsConnectionTransport::PeerCertificateValid() const {
  std::lock_guard lock(sync_);
  return peerCertificateValid_;
}

// Returns a copy, which is empty before the first validation and whenever the policy made no
// record.
std::optional<PeerCertificateStatus> TlsConnectionTransport::CertificateStatus() const {
  std::lock_guard lock(sync_);
  return status_;
}

// GetStream applies the entry checks, so a closed or disposed transport throws here, while a
// missing or unfinished handshake gives nullopt.
std::optional<platform::Certificate> TlsConnectionTransport::RemoteCertificate() {
  auto tls = GetStream();
  if (!tls || !tls->IsAuthenticated()) return std::nullopt;
  return tls->RemoteCertificate();
}

void TlsConnectionTransport::ApplyFlag(bool flag) {
  std::lock_guard lock(sync_);
  transportFlag_ = flag;
}

bool TlsConnectionTransport::TransportFlag() const {
  std::lock_guard lock(sync_);
  return transportFlag_;
}

bool TlsConnectionTransport::AutoFlush() const {
  std::lock_guard lock(sync_);
  return autoFlush_;
}

void TlsConnectionTransport::SetAutoFlush(bool value) {
  std::lock_guard lock(sync_);
  autoFlush_ = value;
}

std::any TlsConnectionTransport::NegotiationInput() {
  auto certificate = RemoteCertificate();
  if (!certificate) return {};
  return certificate->Der();
}

// Reads tls_ directly and skips the entry checks of GetStream. After Dispose the pointer is empty
// and the result is nullopt, not an exception. The local copy keeps the stream alive while
// Describe works on the raw pointer.
std::optional<std::string> TlsConnectionTransport::Description() {
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    tls = tls_;
  }
  if (!tls || !tls->IsAuthenticated()) return std::nullopt;
  return SessionSummaryFormatter::Describe(tls.get());
}

}  // namespace tarvex::transport
