/*
 * Carries one attempt from a fresh socket to an upgraded WebSocket stream. Connect opens the
 * socket, starts the watchdog and awaits ConnectStages, which runs TCP connect, tunnel, TLS
 * handshake and upgrade in that order, skipping what the kind and gateway do not call for. Socket
 * and TLS layer are kept in members under sync_ while the attempt runs, so that Abort and Dispose
 * can close them under a suspended step. The handshake calls back into ValidateRemoteCertificate,
 * and ConnectStages reads the recorded verdict to choose the exception or fill the result.
 */
#include "transport/websocket/web_socket_connection.h"

#include <charconv>
#include <stdexcept>

#include "foundation/logging/log_level.h"
#include "transport/certificates/tls_certificate_policy.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/connect_watchdog.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tls/peer_certificate_record.h"
#include "transport/websocket/host_text.h"
#include "transport/websocket/http_head.h"
#include "transport/websocket/web_socket_exception.h"
#include "transport/websocket/web_socket_log.h"
#include "transport/websocket/web_socket_transport.h"

namespace tarvex::transport {

namespace {

constexpr foundation::LogCategory kCategory = foundation::log_category::kWebSocketConnection;
constexpr foundation::LogCategory kCertificateCategory = 0x4001000;
// Passed to the stream for kinds 1 and 2 alike; TLS is told to it by a separate flag.
constexpr int32_t kPathKind = 1;
constexpr const char* kObjectName = "WebSocketConnection";

// Brackets a host that contains a colon and has no bracket yet: "::1" becomes "[::1]", while
// "[::1]" and "example" stay as they are. An empty host has no colon, so front() is not reached
// for it.
std::string Bracketed(const std::string& host) {
  return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

}  // namespace

// The initializers depend on the member order: timeLimit_ asks connector_ for its limit, so
// connector_ must stay declared before it. A null connector selects the shared default one.
WebSocketConnection::WebSocketConnection(int32_t kind, std::string host, int32_t port, bool isServer,
                                         std::optional<CertificateOptions> options,
                                         std::optional<HostPort> gateway,
                                         std::shared_ptr<TcpConnector> connector,
                                         std::shared_ptr<const platform::TrustStore> trust,
                                         std::chrono::milliseconds timeLimit)
    : kind_(kind),
      host_(std::move(host)),
      port_(port),
      isServer_(isServer),
      options_(std::move(options)),
      gateway_(std::move(gateway)),
      connector_(connector ? std::move(connector) : TcpConnector::Default()),
      trust_(std::move(trust)),
      timeLimit_(connector_->LimitOr(timeLimit)),
      logger_(foundation::LogSource::For(WebSocketLog(), this)) {
  logger_.Trace(kCategory, "Attempt: kind {0}, host {1}, port {2}, server role {3}", kind_, host_, port_,
                isServer_);
  if (gateway_) {
    logger_.Trace(kCategory, "Through gateway {0} port {1}", gateway_->Host, gateway_->Port);
  } else {
    logger_.Trace(kCategory, "No gateway");
  }
  if (options_) {
    logger_.Trace(kCertificateCategory, "Certificate options: pinned {0}, value {1}, validation mode {2}",
                  options_->Pinned ? options_->Pinned->Name : std::string("(none)"), options_->LoggedValue,
                  options_->ValidationMode);
  }
}

WebSocketConnection::~WebSocketConnection() {
  Dispose();
}

// For host "::1" and port 443 the target is "[::1]:443", used both in the request line and in the
// Host header. The host is checked first because it is pasted into the header text as it stands.
std::string WebSocketConnection::TunnelRequest(const std::string& host, int32_t port) {
  RequireSafeHostText(host);
  const std::string target = Bracketed(host) + ":" + std::to_string(port);
  return "CONNECT " + target + " HTTP/1.1\r\nHost: " + target + "\r\n\r\n";
}

asio::awaitable<WebSocketConnectResult> WebSocketConnection::Connect() {
  if (IsDisposed()) throw ObjectDisposedException(kObjectName);
  logger_.Trace(kCategory, "Connecting");
  const std::string endpointHost = gateway_ ? gateway_->Host : host_;
  const int32_t endpointPort = gateway_ ? gateway_->Port : port_;
  try {
    auto client =
        std::make_shared<SocketStream>(SocketStream::OpenDualModeSocket(connector_->Executor()), false);
    {
      std::lock_guard lock(sync_);
      // Dispose may have run since the check at the top. It has then already emptied client_, so a
      // socket stored now would be missed by it.
      if (disposed_) throw ObjectDisposedException(kObjectName);
      // Stored before the connect starts, so that Abort can close the socket during name
      // resolution and connect too.
      client_ = client;
    }
    // One limit for the whole attempt: the connector bounds resolution and connect, the watchdog the rest.
    ConnectWatchdog watchdog(connector_->Executor(), timeLimit_, client);
    WebSocketConnectResult result;
    try {
      co_await ConnectStages(client, endpointHost, endpointPort, result);
    } catch (const std::exception&) {
      // Expiry closes the socket, which makes the pending step fail with some secondary error.
      // This call replaces that error with the timeout; if the limit has not expired, the original
      // exception goes on unchanged.
      watchdog.ThrowIfExpired();
      throw;
    }
    co_return result;
  } catch (const std::exception& e) {
    logger_.Error(kCategory, "WebSocket connection attempt failed: {0}", std::string(e.what()));
    throw;
  }
}

// Works on its own shared pointer to the socket, so the object outlives a Dispose that drops the
// member in the middle of a step. The result is filled only after the upgrade has succeeded.
asio::awaitable<void> WebSocketConnection::ConnectStages(std::shared_ptr<SocketStream> client,
                                                         std::string endpointHost, int32_t endpointPort,
                                                         WebSocketConnectResult& result) {
  {
    co_await connector_->ConnectAsync(*client, endpointHost, endpointPort, timeLimit_);
    client->MarkConnected();
    {
      std::lock_guard lock(sync_);
      connected_ = true;
      // An abort that came while the connect finished must still end the attempt.
      if (disposed_ || client->IsClosed()) throw NotConnectedException();
    }
    logger_.Trace(kCategory, "TCP connection to {0} port {1}", endpointHost, endpointPort);

    std::shared_ptr<TlsStream> tls;
    if (kind_ == transport_kind::kWebSocketTls) {
      // The tunnel has to stand before the first TLS byte: the gateway reads the CONNECT request
      // in clear text and afterwards the handshake is with the server behind it.
      if (gateway_) co_await OpenTunnel(client);
      // The callback captures this, so the attempt must outlive the handshake.
      tls = std::make_shared<TlsStream>(
          client,
          [this](const platform::Certificate* certificate, const std::vector<platform::ChainElement>* chain,
                 int32_t flags) { return ValidateRemoteCertificate(certificate, chain, flags); },
          trust_);
      {
        // The lock covers just the assignment. Holding it across the handshake would deadlock,
        // since the certificate callback takes the same non-recursive mutex.
        std::lock_guard lock(sync_);
        tls_ = tls;
      }
      try {
        // The name given is the server's even through a gateway, because the TLS peer is the
        // server.
        co_await tls->AuthenticateAsClientAsync(host_, WebSocketTransport::EnabledProtocols());
      } catch (const SocketException&) {
        throw;
      } catch (const std::exception& e) {
        logger_.Error(kCategory, "TLS handshake with {0} failed: {1}", host_, std::string(e.what()));
        std::lock_guard lock(sync_);
        // Only a certificate the policy refused is a certificate failure: a status recorded for an accepted
        // certificate carries cause 0 and would read as success.
        if (certificateRejected_ && status_) throw CertificateFailureException(*status_);
        throw;
      }
    }

    WebSocketUpgradeResult upgrade = co_await Upgrade(client, tls);
    result.Stream = upgrade.Stream;
    result.Endpoint = upgrade.Endpoint;
    result.Gateway = gateway_;
    {
      std::lock_guard lock(sync_);
      result.CertificateStatus = status_;
      // Moving both pointers out is the handover: a later Abort or Dispose finds them null and
      // leaves the connected streams open for the holder of the result.
      result.Resources =
          WebSocketConnectionResources{std::move(client_), std::move(tls_), peerCertificateValid_};
      client_.reset();
      tls_.reset();
    }
  }
}

// Returns normally only when the gateway answered 200. Malformed answers, whichever of the two
// parser exceptions reports them, leave here with one common cause; other failures, such as socket
// errors, pass through as they are.
asio::awaitable<void> WebSocketConnection::OpenTunnel(const std::shared_ptr<SocketStream>& client) {
  const std::string request = TunnelRequest(host_, port_);
  logger_.Trace(kCategory, "Gateway request: {0}", request);
  std::optional<HttpResponseHead> response;
  try {
    co_await client->WriteBytesAsync(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(request.data()), request.size()));
    // Read a byte at a time: whatever follows the head belongs to the TLS handshake.
    response.emplace(co_await HttpHead::ParseResponse(*client));
  } catch (const WebSocketException& e) {
    logger_.Error(kCategory, "The gateway's answer is malformed: {0}", std::string(e.what()));
    throw WebSocketException("the gateway answered the tunnel request with a malformed response",
                             foundation::CauseCode::kGatewayAnswerMalformed);
  } catch (const WebSocketFormatException& e) {
    logger_.Error(kCategory, "The gateway's answer is malformed: {0}", std::string(e.what()));
    throw WebSocketException("the gateway answered the tunnel request with a malformed response",
                             foundation::CauseCode::kGatewayAnswerMalformed);
  }
  int status = 0;
  const std::string& text = response->Status;
  // The whole text must be a number: "200x" parses as 200 but leaves end before the last
  // character, so it counts as a refusal. So does another success status such as 204.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), status);
  if (error != std::errc() || end != text.data() + text.size() || status != 200) {
    // Line ends are cut from the reason so that the log entry and the exception message stay on
    // one line.
    std::string reason = response->Reason;
    while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
    logger_.Error(kCategory, "The gateway refused the tunnel: {0} {1}", text, reason);
    throw WebSocketException("the gateway refused the tunnel: " + text + " " + reason,
                             GatewayRefusalCause(text));
  }
}

asio::awaitable<WebSocketUpgradeResult> WebSocketConnection::Upgrade(
    const std::shared_ptr<SocketStream>& client, const std::shared_ptr<TlsStream>& tls) {
  logger_.Trace(kCategory, "Upgrading");
  const bool secure = kind_ == transport_kind::kWebSocketTls;
  const bool viaGateway = gateway_.has_value();
  // For the secure kind tls is set, as ConnectStages created it under the same test of kind_. The
  // stream then writes through TLS and not to the socket directly.
  std::shared_ptr<foundation::ByteStream> inner =
      secure ? std::static_pointer_cast<foundation::ByteStream>(tls)
             : std::static_pointer_cast<foundation::ByteStream>(client);
  // The last flag marks a tunnel. Kind 1 through a gateway passes true and false, kind 2 through a
  // gateway passes true and true, and a direct attempt passes false for both.
  auto stream = std::make_shared<WebSocketStream>(host_, port_, kPathKind, secure, viaGateway,
                                                  secure && viaGateway, std::move(inner));
  co_await stream->Upgrade();
  WebSocketUpgradeResult result{stream, TcpConnectionTransport::Describe(client.get())};
  logger_.Trace(kCategory, "Upgraded; peer {0} port {1}", result.Endpoint.Address.Host,
                result.Endpoint.Address.Port);
  co_return result;
}

// Runs inside the handshake started by ConnectStages and leaves three things behind for it: the
// status, whether the peer is valid and whether it was refused. Accepted and valid are separate: a
// policy may accept a certificate that still has errors.
bool WebSocketConnection::ValidateRemoteCertificate(const platform::Certificate* certificate,
                                                    const std::vector<platform::ChainElement>* chain,
                                                    int32_t policyErrors) {
  {
    std::lock_guard lock(sync_);
    // Cleared first, because the verdict may come without a status and an earlier one would then
    // be taken for this certificate's.
    status_.reset();
  }
  // The judging runs without the lock, so Abort and the getters need not wait for it.
  TlsCertificatePolicy policy(isServer_, options_, host_);
  const PeerCertificateVerdict verdict = JudgePeerCertificate(policy, certificate, chain, policyErrors);
  const std::string subject = certificate ? certificate->SubjectText() : std::string("(no certificate)");
  if (verdict.Accepted) {
    logger_.InfoCategory(kCertificateCategory, "Certificate {0}: policy errors {1}", subject, policyErrors);
  } else {
    logger_.Warning(kCertificateCategory, "Certificate {0}: policy errors {1}", subject, policyErrors);
  }
  std::lock_guard lock(sync_);
  if (verdict.Code) logger_.Trace(kCertificateCategory, "Certificate code {0}", *verdict.Code);
  if (verdict.Status) status_ = verdict.Status;
  peerCertificateValid_ = verdict.Valid;
  certificateRejected_ = !verdict.Accepted;
  if (!verdict.Accepted) logger_.Error(kCategory, "Certificate {0} rejected for {1}", subject, host_);
  return verdict.Accepted;
}

// Leaves disposed_ and the members alone, so the owner still has to dispose the attempt. Copies
// are taken under the lock and closed outside it; they keep the objects alive if Dispose or the
// handover empties the members meanwhile. With nothing stored it does nothing more than log.
void WebSocketConnection::Abort() {
  std::shared_ptr<SocketStream> client;
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    if (disposed_) throw ObjectDisposedException(kObjectName);
    client = client_;
    tls = tls_;
  }
  logger_.Trace(kCategory, "Aborting the attempt");
  // Also once connected: a peer or gateway that never answers would otherwise hold the attempt, and the
  // transport's close, for good.
  if (tls) tls->Close();
  if (client) client->Close(true);
}

// Can be called repeatedly: the first call sets disposed_ and takes the pointers, later ones
// return at once. TLS is closed before the socket it runs over. After a successful Connect the
// pointers are null, so the destructor closes nothing.
void WebSocketConnection::Dispose() noexcept {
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

std::optional<PeerCertificateStatus> WebSocketConnection::CertificateStatus() const {
  std::lock_guard lock(sync_);
  return status_;
}

bool WebSocketConnection::PeerCertificateValid() const {
  std::lock_guard lock(sync_);
  return peerCertificateValid_;
}

bool WebSocketConnection::IsDisposed() const {
  std::lock_guard lock(sync_);
  return disposed_;
}

}  // namespace tarvex::transport
