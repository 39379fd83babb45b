/*
 * Opens a WebSocket connection, directly or through a list of gateways, and hands its owner the
 * resulting stream. ConnectAsync claims the object, asks ResolveGateways for candidates and passes
 * them in turn to ConnectVia, which builds one WebSocketConnection per attempt and, on success,
 * stores the stream, sockets and certificate status together under sync_. Close and Dispose may
 * run on another thread while that coroutine is suspended, so they leave closeRequested_ or
 * disposed_ set, and ConnectVia tests both before an attempt, after a failure and before it stores
 * a result. Close and Dispose copy what they need under the lock and touch the connection only
 * after releasing it.
 */
#include "transport/websocket/web_socket_transport.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/ip/address.hpp>
#include <asio/steady_timer.hpp>

#include "foundation/common/completion_source.h"
#include "foundation/common/operation_canceled_exception.h"
#include "foundation/logging/log_level.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tls/session_summary_formatter.h"
#include "transport/websocket/host_text.h"
#include "transport/websocket/web_socket_connection.h"
#include "transport/websocket/web_socket_exception.h"
#include "transport/websocket/web_socket_log.h"

namespace tarvex::transport {

namespace {

constexpr foundation::LogCategory kCategory = foundation::log_category::kTransport;
constexpr foundation::LogCategory kCertificateCategory = 0x1100;
constexpr const char* kObjectName = "WebSocketTransport";
constexpr int32_t kGatewayProgress = 9200;

// A function-local static is built on first use, so the slot and its mutex work even when another
// unit's static initialisation asks for the provider. ProviderSlot hands out a bare reference, so
// hold this mutex for as long as that reference is used.
std::mutex& ProviderMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<foundation::IosGatewayProvider>& ProviderSlot() {
  static std::shared_ptr<foundation::IosGatewayProvider> provider;
  return provider;
}

}  // namespace

WebSocketTransport::WebSocketTransport(TransportKind kind,
                                       std::shared_ptr<foundation::IosGatewayProvider> gateways,
                                       std::shared_ptr<TcpConnector> connector,
                                       std::shared_ptr<const platform::TrustStore> trust)
    : gateways_(std::move(gateways)),
      connector_(connector ? std::move(connector) : TcpConnector::Default()),
      trust_(std::move(trust)),
      logger_(foundation::LogSource::For(WebSocketLog(), this)),
      kind_(kind) {
  logger_.Trace(kCategory, "Created");
}

WebSocketTransport::~WebSocketTransport() {
  Dispose();
}

std::shared_ptr<foundation::IosGatewayProvider> WebSocketTransport::GatewayProvider() {
  std::lock_guard lock(ProviderMutex());
  auto& slot = ProviderSlot();
  if (!slot) slot = std::make_shared<foundation::IosGatewayProvider>("WebSocket");
  return slot;
}

// Setting null does not switch gateways off: the next GatewayProvider call finds the slot empty
// and makes a default provider again.
void WebSocketTransport::SetGatewayProvider(std::shared_ptr<foundation::IosGatewayProvider> provider) {
  std::lock_guard lock(ProviderMutex());
  ProviderSlot() = std::move(provider);
}

std::string WebSocketTransport::BuildUri(TransportKind kind, const std::string& host, int32_t port) {
  std::string text = host;
  asio::error_code error;
  auto address = asio::ip::make_address_v6(host, error);
  if (!error) text = "[" + address.to_string() + "]";
  if (kind == transport_kind::kWebSocket) return "ws://" + text + ":" + std::to_string(port) + "/";
  if (kind == transport_kind::kWebSocketTls) return "wss://" + text + ":" + std::to_string(port) + "/";
  throw std::invalid_argument("transport kind " + std::to_string(kind) + " is not a WebSocket kind");
}

// Takes no lock itself: the caller must already hold sync_, and locking here would deadlock
// because std::mutex is not recursive.
void WebSocketTransport::CheckDisposed() const {
  if (disposed_) throw ObjectDisposedException(kObjectName);
}

TransportKind WebSocketTransport::Kind() const {
  // ConnectAsync overwrites the constructor's kind with the one it is given, hence the lock around
  // a plain read.
  std::lock_guard lock(sync_);
  return kind_;
}

asio::awaitable<std::vector<HostPort>> WebSocketTransport::ResolveGateways(const std::string& uri) {
  logger_.Trace(kCategory, "Looking up gateways for {0}", uri);
  // The process-wide provider is looked up at connect time, not at construction, so a
  // SetGatewayProvider call also affects transports that exist but have not connected yet.
  auto provider = gateways_ ? gateways_ : GatewayProvider();
  foundation::CompletionSource<std::vector<foundation::HostPort>> answer;
  // The provider answers in one of two ways: a returned list is the answer, while an empty
  // optional means the callback delivers it later. The callback captures the completion source by
  // value, so it does not refer to this coroutine's frame.
  auto immediate = provider->GetGateways(
      uri, [answer](foundation::IosGatewayProvider&, std::vector<foundation::HostPort> found) {
        answer.TrySetResult(std::move(found));
      });
  std::vector<foundation::HostPort> found;
  if (immediate) {
    found = std::move(*immediate);
  } else {
    auto task = answer.Task();
    found = co_await task.ResultAsync();
  }
  std::vector<HostPort> gateways;
  for (const auto& g : found) {
    logger_.Trace(kCategory, "Gateway {0} port {1}", g.Host, g.Port);
    gateways.push_back(HostPort{g.Host, g.Port});
  }
  if (gateways.empty()) logger_.Trace(kCategory, "No gateway for {0}", uri);
  co_return gateways;
}

asio::awaitable<ConnectionInfo> WebSocketTransport::ConnectAsync(TransportKind kind, std::string host,
                                                                 int32_t port, ConnectOptions options) {
  {
    // An asio awaitable starts only when awaited, so this check and the ones below surface at the
    // co_await and not at the call.
    std::lock_guard lock(sync_);
    CheckDisposed();
  }
  logger_.Trace(kCategory, "Connect kind {0} to {1} port {2}", kind, host, port);
  if (kind != transport_kind::kWebSocket && kind != transport_kind::kWebSocketTls) {
    throw WrongTransportKindException(kind, "WebSocket");
  }
  // Kind and host are checked before the state moves to 1, so a rejected argument leaves the
  // transport in state 0 and ConnectAsync can be called again.
  RequireSafeHostText(host);
  std::string uri;
  {
    // Test and change of state_ share one lock, so of two concurrent calls only one gets past. A
    // transport closed before opening is in state 6 and is refused here too.
    std::lock_guard lock(sync_);
    if (state_ != 0) throw WebSocketIOException("the WebSocket transport has already been opened");
    state_ = 1;
    kind_ = kind;
    host_ = host;
    port_ = port;
    options_ = options.Certificate;
    // The local copy lets the lookup and the logging below use the URI without holding the lock
    // that guards targetUri_.
    uri = targetUri_ = BuildUri(kind, host, port);
  }
  if (options.Certificate) {
    logger_.Trace(kCertificateCategory, "Certificate options: validation mode {0}",
                  options.Certificate->ValidationMode);
  } else {
    logger_.Trace(kCertificateCategory, "No certificate options");
  }
  logger_.Trace(kCategory, "Target {0}", uri);

  std::exception_ptr last;
  try {
    std::vector<HostPort> gateways = co_await ResolveGateways(uri);
    // Holds at least one entry: nullopt when no gateway was named, otherwise one per gateway. The
    // rethrow after the loop relies on this, because rethrowing a null exception_ptr is undefined.
    std::vector<std::optional<HostPort>> attempts;
    if (gateways.empty()) attempts.emplace_back(std::nullopt);
    // An entry without a host is a script's DIRECT: the attempt without a gateway (the provider puts it last).
    for (auto& g : gateways) {
      if (g.Host.empty()) {
        attempts.emplace_back(std::nullopt);
      } else {
        attempts.emplace_back(std::move(g));
      }
    }
    for (const auto& gateway : attempts) {
      try {
        WebSocketConnectResult result = co_await ConnectVia(gateway, options);
        co_return ConnectionInfo{result.Endpoint, result.CertificateStatus};
      } catch (const foundation::OperationCanceledException&) {
        // A cancellation ends the whole open: the remaining gateways are not tried and no failure
        // is logged.
        throw;
      } catch (const std::exception& e) {
        logger_.Warning(kCategory, "Attempt failed: {0}", std::string(e.what()));
        // Each failure replaces the one before, so with three failing gateways the caller sees the
        // third and the first two appear only as warnings.
        last = std::current_exception();
      }
    }
  } catch (const foundation::OperationCanceledException&) {
    throw;
  } catch (const std::exception&) {
    last = std::current_exception();
  }
  try {
    // Rethrown once just to read its message for the log; the caller gets it from the second
    // rethrow, after the state has become 4.
    std::rethrow_exception(last);
  } catch (const std::exception& e) {
    logger_.Error(kCategory, "WebSocket connect failed: {0}", std::string(e.what()));
  }
  {
    std::lock_guard lock(sync_);
    if (state_ == 1) state_ = 4;
  }
  std::rethrow_exception(last);
}

asio::awaitable<WebSocketConnectResult> WebSocketTransport::ConnectVia(std::optional<HostPort> gateway,
                                                                       const ConnectOptions& options) {
  if (gateway) {
    logger_.Trace(kCategory, "Attempt through gateway {0} port {1}", gateway->Host, gateway->Port);
    if (options.Progress) options.Progress(kGatewayProgress);
  }
  std::shared_ptr<WebSocketConnection> connection;
  {
    // The close check and the publishing of connection_ must share one lock. Close then either ran
    // earlier and is noticed here, or runs later and finds a connection to abort. A Close during
    // the gateway lookup has nothing to abort and takes effect at this point.
    std::lock_guard lock(sync_);
    if (closeRequested_ || disposed_) {
      state_ = 5;
      throw foundation::OperationCanceledException("the WebSocket transport was closed while connecting");
    }
    connection = std::make_shared<WebSocketConnection>(kind_, host_, port_, isServer_, options_, gateway,
                                                       connector_, trust_, options.TimeLimit);
    connection_ = connection;
  }
  WebSocketConnectResult result;
  try {
    result = co_await connection->Connect();
  } catch (...) {
    std::exception_ptr failure = std::current_exception();
    {
      std::lock_guard lock(sync_);
      // Dispose may already have taken the pointer. Clearing it keeps a later Close from aborting
      // an attempt that has ended.
      if (connection_ == connection) connection_.reset();
    }
    connection->Dispose();
    // A close that broke the attempt reads as a cancellation, whatever the socket said.
    bool cancelled = false;
    {
      std::lock_guard lock(sync_);
      cancelled = closeRequested_ || disposed_;
      if (cancelled) state_ = 5;
    }
    if (cancelled)
      throw foundation::OperationCanceledException("the WebSocket transport was closed while connecting");
    std::rethrow_exception(failure);
  }
  logger_.Trace(kCategory, "Connected to {0} port {1}, kind {2}", result.Endpoint.Address.Host,
                result.Endpoint.Address.Port, result.Endpoint.Kind);
  if (result.CertificateStatus) {
    logger_.Trace(kCertificateCategory, "Certificate cause {0:X8}", result.CertificateStatus->Cause);
  }
  // Every write leaves at once: nothing waits in the frame buffer for a flush that may never come.
  result.Stream->SetAutoFlush(true);
  {
    // Everything is stored under one lock, so whoever sees state 2 also sees the stream, the
    // resources and the certificate status that belong to it.
    std::lock_guard lock(sync_);
    connection_.reset();
    if (closeRequested_ || disposed_) {
      state_ = 5;
    } else {
      stream_ = result.Stream;
      resources_ = result.Resources;
      status_ = result.CertificateStatus;
      gatewayUsed_ = result.Gateway;
      peerCertificateValid_ = result.Resources.PeerCertificateValid;
      state_ = 2;
      co_return result;
    }
  }
  // The connection succeeded but a Close or Dispose came first. These resources were never stored
  // in resources_, so neither of those calls could reach them and they have to be closed here.
  CloseResources(result.Resources);
  throw foundation::OperationCanceledException("the WebSocket transport was closed while connecting");
}

std::shared_ptr<WebSocketStream> WebSocketTransport::GetStream() {
  std::lock_guard lock(sync_);
  CheckDisposed();
  // The other states do not throw: in 0, 1 and 4 the caller gets a null pointer.
  if (state_ == 5 || state_ == 6) throw InvalidOperationException("the WebSocket transport is closed");
  return stream_;
}

bool WebSocketTransport::IsConnected() {
  std::lock_guard lock(sync_);
  CheckDisposed();
  // Tells that the open succeeded and Close has not been called; a connection dropped by the peer
  // does not change state_.
  return state_ == 2;
}

// The TLS layer closes before the socket beneath it. Both pointers are tested because a transport
// that never connected holds empty resources.
void WebSocketTransport::CloseResources(const WebSocketConnectionResources& resources) noexcept {
  if (resources.Tls) resources.Tls->Close();
  if (resources.Client) resources.Client->Close();
}

void WebSocketTransport::Close(bool abortive) {
  std::shared_ptr<WebSocketConnection> connection;
  std::shared_ptr<WebSocketStream> stream;
  WebSocketConnectionResources resources;
  {
    std::lock_guard lock(sync_);
    if (disposed_) return;
    logger_.Trace(kCategory, "Close (abortive {0}) in state {1}", abortive, state_);
    closeRequested_ = true;
    switch (state_) {
      case 0:
        state_ = 6;
        return;
      case 1:
        // The state stays 1 here, and ConnectVia moves it to 5 when it notices closeRequested_.
        // The pointer is null during the gateway lookup or between attempts; the code below then
        // finds no stream and no resources and simply returns.
        connection = connection_;
        break;
      case 2:
        state_ = 5;
        stream = stream_;
        resources = resources_;
        break;
      // States 4, 5 and 6 have nothing left to close. A second Close, even an abortive one,
      // therefore changes nothing, and the watchdog bounds the first.
      default:
        return;
    }
  }
  if (connection) {
    try {
      connection->Abort();
    } catch (const std::exception&) {
      // The attempt ended meanwhile; it notices the close at its next step.
    }
    return;
  }
  if (abortive || !stream) {
    // The socket goes first here, the reverse of CloseResources, and is told whether the close is
    // abortive.
    if (resources.Client) resources.Client->Close(abortive);
    if (resources.Tls) resources.Tls->Close();
    return;
  }
  // The close frame is a network write: it runs as a task of its own, so that Close never blocks. It may
  // queue behind a write stalled on a peer that stopped reading; a watchdog then resets the connection,
  // which fails the stalled write and so frees the close to finish.
  auto watchdog = std::make_shared<asio::steady_timer>(connector_->Executor(), CloseLimit());
  // The handler holds the timer, which keeps it alive until it expires or is cancelled; cancelling
  // also runs the handler, with an error set.
  watchdog->async_wait([watchdog, resources](const asio::error_code& error) {
    if (error) return;  // the close finished in time
    if (resources.Client) resources.Client->Close(true);
    if (resources.Tls) resources.Tls->Close();
  });
  // co_spawn receives the lambda itself, not the awaitable it returns, and so keeps the captures
  // alive while the coroutine runs. They include no pointer to this transport.
  asio::co_spawn(
      connector_->Executor(),
      [stream, resources, watchdog]() -> asio::awaitable<void> {
        try {
          co_await stream->CloseAsync();
        } catch (const std::exception&) {
          // The connection is going away either way.
        }
        // Reached after a failed close frame as well, since the handler above swallows the
        // exception; otherwise the timer would run on and the resources would wait for it.
        watchdog->cancel();
        CloseResources(resources);
      },
      asio::detached);
}

void WebSocketTransport::Dispose() noexcept {
  std::shared_ptr<WebSocketConnection> connection;
  WebSocketConnectionResources resources;
  {
    std::lock_guard lock(sync_);
    // The destructor calls Dispose again, so a repeat must do nothing. state_ is left as it was;
    // disposed_ alone marks the end, and no close frame is sent.
    if (disposed_) return;
    disposed_ = true;
    connection = std::move(connection_);
    resources = resources_;
  }
  if (connection) connection->Dispose();
  CloseResources(resources);
}

void WebSocketTransport::ApplyFlag(bool flag) {
  std::lock_guard lock(sync_);
  CheckDisposed();
  transportFlag_ = flag;
}

bool WebSocketTransport::TransportFlag() const {
  std::lock_guard lock(sync_);
  return transportFlag_;
}

bool WebSocketTransport::AutoFlush() const {
  std::lock_guard lock(sync_);
  return stream_ ? stream_->AutoFlush() : false;
}

void WebSocketTransport::SetAutoFlush(bool value) {
  std::lock_guard lock(sync_);
  // The stream writes through whatever the owner asks: a held-back write could wait forever.
  if (stream_ && value) stream_->SetAutoFlush(true);
}

std::any WebSocketTransport::NegotiationInput() {
  auto certificate = RemoteCertificate();
  if (!certificate) return {};
  return certificate->Der();
}

std::optional<std::string> WebSocketTransport::Description() {
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    // Copying the pointer under the lock keeps the TLS stream alive while it is described outside
    // the lock. It is null before the connection and for a connection without TLS.
    tls = resources_.Tls;
  }
  if (!tls || !tls->IsAuthenticated()) return std::nullopt;
  return SessionSummaryFormatter::Describe(tls.get());
}

bool WebSocketTransport::IsServer() const {
  std::lock_guard lock(sync_);
  return isServer_;
}

void WebSocketTransport::SetIsServer(bool value) {
  std::lock_guard lock(sync_);
  isServer_ = value;
}

bool WebSocketTransport::PeerCertificateValid() const {
  std::lock_guard lock(sync_);
  return peerCertificateValid_;
}

std::optional<PeerCertificateStatus> WebSocketTransport::CertificateStatus() const {
  std::lock_guard lock(sync_);
  // Filled only by a successful attempt, so after a failed open it is still empty.
  return status_;
}

std::optional<platform::Certificate> WebSocketTransport::RemoteCertificate() const {
  std::shared_ptr<TlsStream> tls;
  {
    std::lock_guard lock(sync_);
    tls = resources_.Tls;
  }
  if (!tls || !tls->IsAuthenticated()) return std::nullopt;
  return tls->RemoteCertificate();
}

int32_t WebSocketTransport::State() const {
  std::lock_guard lock(sync_);
  return state_;
}

bool WebSocketTransport::IsDisposed() const {
  std::lock_guard lock(sync_);
  return disposed_;
}

std::optional<HostPort> WebSocketTransport::GatewayUsed() const {
  std::lock_guard lock(sync_);
  return gatewayUsed_;
}

std::shared_ptr<Transport> WebSocketTransportFactory::Create(TransportKind kind) {
  // Unlike BuildUri, which throws for another kind, the factory answers with null, so callers must
  // test the result.
  if (kind != transport_kind::kWebSocket && kind != transport_kind::kWebSocketTls) return nullptr;
  return std::make_shared<WebSocketTransport>(kind);
}

}  // namespace tarvex::transport
