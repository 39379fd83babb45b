/*
 * Runs one client handshake over a byte stream the caller supplies and keeps the verdict on the
 * peer's certificate. AuthenticateAsync creates the TlsStream, whose handshake calls back into
 * ValidatePeerCertificate; the verdict stored there later decides which exception a failed
 * handshake becomes. sync_ guards this shared state and is released before the handshake starts,
 * because the callback locks the same non-recursive mutex.
 */
#include "transport/tls/tls_server_transport.h"

#include "foundation/logging/log_level.h"
#include "transport/certificates/tls_certificate_policy.h"
#include "transport/common/socket_error_number.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tls/peer_certificate_record.h"
#include "transport/tls/session_summary_formatter.h"
#include "transport/tls/tls_log.h"

namespace tarvex::transport {
namespace {

constexpr auto kCategory = foundation::log_category::kTransport;
constexpr foundation::LogCategory kCertificateCategory = 0x1100;
constexpr const char* kObjectName = "TlsServerTransport";

}  // namespace

TlsServerTransport::TlsServerTransport(std::shared_ptr<const platform::TrustStore> trust)
    : trust_(std::move(trust)), logger_(foundation::LogSource::For(TlsLog(), this)) {}

TlsServerTransport::~TlsServerTransport() {
  Dispose();
}

asio::awaitable<std::shared_ptr<foundation::ByteStream>> TlsServerTransport::AuthenticateAsync(
    std::shared_ptr<foundation::ByteStream> inner, ServerRoleOptions options) {
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    if (disposed_) throw ObjectDisposedException(kObjectName);
    // tls_ stays set after a failed handshake, so a second attempt on the same object ends here
    // too.
    if (tls_ || closed_)
      throw InvalidOperationException("The stream has already been secured, or is closed.");
    tls_ = std::make_shared<TlsStream>(
        std::move(inner),
        [this](const platform::Certificate* certificate, const std::vector<platform::ChainElement>* chain,
               int32_t flags) { return ValidatePeerCertificate(certificate, chain, flags); },
        trust_);
    // The local copy keeps the stream alive during the handshake even if Dispose empties tls_
    // meanwhile.
    tls = tls_;
    peerCertificateValid_ = false;
    options_ = options;
  }
  try {
    co_await tls->AuthenticateAsClientAsync(options.TargetHost, EnabledProtocols());
  } catch (const std::system_error& e) {
    // A std::system_error keeps its type and code; the handler below translates the other
    // exceptions.
    logger_.Error(kCategory, "TLS handshake with {0} failed: {1}", options.TargetHost, e.what());
    throw;
  } catch (const std::exception& e) {
    logger_.Error(kCategory, "TLS handshake with {0} failed: {1}", options.TargetHost, e.what());
    std::lock_guard lock(sync_);
    // The stream reports a refused certificate as an ordinary handshake failure. The flag left by
    // the callback tells the two apart, and the status must exist before it is dereferenced.
    if (certificateRejected_ && status_) throw CertificateFailureException(*status_);
    throw TlsFailureException(std::current_exception());
  }
  co_return tls;
}

bool TlsServerTransport::ValidatePeerCertificate(const platform::Certificate* certificate,
                                                 const std::vector<platform::ChainElement>* chain,
                                                 int32_t policyErrors) {
  const std::string subject = certificate ? certificate->SubjectText() : std::string("(no certificate)");
  logger_.Trace(kCertificateCategory, "Certificate {0}: policy errors {1}", subject, policyErrors);
  ServerRoleOptions options;
  {
    std::lock_guard lock(sync_);
    // Cleared first, so that a verdict without a status cannot leave an older one behind.
    status_.reset();
    options = options_;
  }
  TlsCertificatePolicy policy(true, options.Certificate, options.TargetHost);
  const PeerCertificateVerdict verdict = JudgePeerCertificate(policy, certificate, chain, policyErrors);
  std::lock_guard lock(sync_);
  if (verdict.Status) status_ = verdict.Status;
  // Valid and Accepted can differ: a pinned certificate with a chain error is accepted but not
  // valid.
  peerCertificateValid_ = verdict.Valid;
  certificateRejected_ = !verdict.Accepted;
  if (!verdict.Accepted)
    logger_.Error(kCategory, "Certificate {0} rejected for {1}", subject, options.TargetHost);
  return verdict.Accepted;
}

bool TlsServerTransport::PeerCertificateValid() const {
  std::lock_guard lock(sync_);
  return peerCertificateValid_;
}

std::optional<PeerCertificateStatus> TlsServerTransport::CertificateStatus() const {
  std::lock_guard lock(sync_);
  return status_;
}

std::shared_ptr<TlsStream> TlsServerTransport::Stream() const {
  std::lock_guard lock(sync_);
  return tls_;
}

std::optional<std::string> TlsServerTransport::Description() {
  auto tls = Stream();
  // Before the handshake has succeeded there is no session to describe, and the stream's getters
  // would throw.
  if (!tls || !tls->IsAuthenticated()) return std::nullopt;
  return SessionSummaryFormatter::Describe(tls.get());
}

void TlsServerTransport::Close() {
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    if (disposed_) throw ObjectDisposedException(kObjectName);
    if (closed_) return;
    closed_ = true;
    tls = tls_;
  }
  // Called after sync_ is released, since the stream takes a lock of its own.
  if (tls) tls->Close();
}

void TlsServerTransport::Dispose() noexcept {
  std::shared_ptr<TlsStream> tls;
  bool wasClosed = false;
  {
    std::lock_guard lock(sync_);
    if (disposed_) return;
    disposed_ = true;
    tls = std::move(tls_);
    // The old value tells whether Close already ended the stream, so Dispose does not end it a
    // second time.
    wasClosed = std::exchange(closed_, true);
  }
  if (tls && !wasClosed) tls->Close();
}

}  // namespace tarvex::transport
