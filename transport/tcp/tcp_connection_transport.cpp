/*
 * Carries one SocketStream from connect or takeover through use to close, and turns calls that
 * come too late into exceptions. A transport made with a connector starts with an unconnected
 * client that ConnectAsync completes, while an accepted client comes in through Attach; GetStream
 * then hands out the same shared stream in both cases. Two flags under one mutex hold the state:
 * closed_ ends the use but leaves client_ in place, and disposed_ also lets client_ go. Operations
 * copy the shared pointer under the lock and work on that copy, so a Dispose on another thread
 * cannot destroy the stream beneath them.
 */
#include "transport/tcp/tcp_connection_transport.h"

#include <stdexcept>

#include "foundation/logging/log_level.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/tcp_log.h"

namespace tarvex::transport {
namespace {

constexpr auto kCategory = foundation::log_category::kTransport;
constexpr const char* kObjectName = "TcpConnectionTransport";

}  // namespace

// A null connector is replaced before the body runs, because the client's socket is opened on the
// connector's executor.
TcpConnectionTransport::TcpConnectionTransport(std::shared_ptr<TcpConnector> connector)
    : connector_(connector ? std::move(connector) : TcpConnector::Default()),
      logger_(foundation::LogSource::For(TcpLog(), this)) {
  logger_.Trace(kCategory, "Created");
  client_ = std::make_shared<SocketStream>(SocketStream::OpenDualModeSocket(connector_->Executor()), false);
}

// A null or unconnected client makes Attach throw, so the construction itself fails with
// NotConnectedException. connector_ stays null.
TcpConnectionTransport::TcpConnectionTransport(std::shared_ptr<SocketStream> acceptedClient)
    : logger_(foundation::LogSource::For(TcpLog(), this)) {
  logger_.Trace(kCategory, "Created for accepted client {0}", static_cast<const void*>(acceptedClient.get()));
  Attach(std::move(acceptedClient));
}

TcpConnectionTransport::~TcpConnectionTransport() {
  Dispose();
}

void TcpConnectionTransport::ThrowIfDisposed() const {
  std::lock_guard lock(sync_);
  if (disposed_) throw ObjectDisposedException(kObjectName);
}

// The connection check comes before the closed check, so an unconnected client offered to a closed
// transport gives NotConnectedException. A refused call leaves the present client in place.
void TcpConnectionTransport::Attach(std::shared_ptr<SocketStream> client) {
  ThrowIfDisposed();
  logger_.Trace(kCategory, "Attach client {0}", static_cast<const void*>(client.get()));
  if (!client || !client->IsConnected()) {
    logger_.Error(kCategory, "Attach: the client is not connected");
    throw NotConnectedException();
  }
  std::shared_ptr<SocketStream> previous;
  {
    std::lock_guard lock(sync_);
    if (closed_) throw ConnectionClosedException();
    previous = std::exchange(client_, std::move(client));
  }
  // The client made by the constructor is never used once another is attached; release its socket now.
  if (previous) previous->Close();
}

std::shared_ptr<SocketStream> TcpConnectionTransport::TakeOpenClient() {
  std::lock_guard lock(sync_);
  if (disposed_) throw ObjectDisposedException(kObjectName);
  if (closed_) throw ConnectionClosedException();
  return client_;
}

asio::awaitable<ConnectionInfo> TcpConnectionTransport::ConnectAsync(TransportKind kind, std::string host,
                                                                     int32_t port, ConnectOptions options) {
  // An awaitable starts only when it is awaited, so this check also sees a Close made between the
  // call and the await.
  auto client = TakeOpenClient();
  logger_.Trace(kCategory, "Connect kind {0} to {1} port {2}", kind, host, port);
  if (kind != transport_kind::kTcp) {
    throw WrongTransportKindException(kind, "TCP");
  }
  auto connector = connector_ ? connector_ : TcpConnector::Default();
  try {
    co_await connector->ConnectAsync(*client, host, port, options.TimeLimit);
  } catch (const SocketException& e) {
    logger_.Error(kCategory, "Connect to {0} port {1} failed: {2}", host, port, e.what());
    throw;
  } catch (const std::logic_error& e) {
    logger_.Error(kCategory, "Connect to {0} port {1} refused: {2}", host, port, e.what());
    throw;
  } catch (const std::exception& e) {
    logger_.Error(kCategory, "Connect to {0} port {1} failed: {2}", host, port, e.what());
    // Socket failures and logic errors pass through unchanged; any other std::exception is
    // replaced here, and its text survives only in the log.
    throw ConnectFailedException();
  }
  client->MarkConnected();
  {
    // The lock was free during the await, so what TakeOpenClient found may be out of date and both
    // flags are read again.
    std::lock_guard lock(sync_);
    if (disposed_ || closed_) {
      // Closed while the connect was under way: the caller was told it is closed, so the connection must not
      // stay open.
      client->Close();
      if (disposed_) throw ObjectDisposedException(kObjectName);
      throw ConnectionClosedException();
    }
  }
  if (!client->IsConnected()) {
    logger_.Error(kCategory, "Connect: the client is not connected");
    throw NotConnectedException();
  }
  auto endpoint = Describe(client.get());
  logger_.Trace(kCategory, "Connected to {0}", endpoint.Address.Host);
  co_return ConnectionInfo{endpoint, std::nullopt};
}

std::shared_ptr<SocketStream> TcpConnectionTransport::GetStream() {
  return TakeOpenClient();
}

bool TcpConnectionTransport::IsConnected() {
  return TakeOpenClient()->IsConnected();
}

// closed_ is set under the lock before the client is touched, so of two racing calls one closes
// and the other throws.
void TcpConnectionTransport::Close() {
  std::shared_ptr<SocketStream> client;
  {
    std::lock_guard lock(sync_);
    if (disposed_) throw ObjectDisposedException(kObjectName);
    if (closed_) throw ConnectionClosedException();
    closed_ = true;
    client = client_;
  }
  if (client) client->Close();
}

void TcpConnectionTransport::Close(bool abortive) {
  std::shared_ptr<SocketStream> client;
  {
    std::lock_guard lock(sync_);
    if (disposed_ || closed_) return;
    closed_ = true;
    client = client_;
  }
  if (client) client->Close(abortive);
}

// Since Close keeps client_, disposing a closed transport calls the stream's Close a second time.
void TcpConnectionTransport::Dispose() noexcept {
  std::shared_ptr<SocketStream> client;
  {
    std::lock_guard lock(sync_);
    if (disposed_) return;
    disposed_ = true;
    client = std::move(client_);
  }
  if (client) client->Close();
}

bool TcpConnectionTransport::IsDisposed() const {
  std::lock_guard lock(sync_);
  return disposed_;
}

void TcpConnectionTransport::ApplyFlag(bool flag) {
  std::lock_guard lock(sync_);
  transportFlag_ = flag;
}

bool TcpConnectionTransport::TransportFlag() const {
  std::lock_guard lock(sync_);
  return transportFlag_;
}

bool TcpConnectionTransport::AutoFlush() const {
  std::lock_guard lock(sync_);
  return autoFlush_;
}

void TcpConnectionTransport::SetAutoFlush(bool value) {
  std::lock_guard lock(sync_);
  autoFlush_ = value;
}

std::shared_ptr<Transport> TcpConnectionTransportFactory::Create(TransportKind kind) {
  if (kind != transport_kind::kTcp) return nullptr;
  return std::make_shared<TcpConnectionTransport>(connector_);
}

TransportEndpoint TcpConnectionTransport::Describe(const SocketStream* client) {
  TransportEndpoint endpoint{{kUnknownEndpointText, 0}, transport_kind::kTcp};
  if (!client) return endpoint;
  if (auto remote = client->RemoteEndpoint()) {
    endpoint.Address.Host = remote->address().to_string();
    endpoint.Address.Port = remote->port();
  }
  return endpoint;
}

}  // namespace tarvex::transport
