/*
 * Listens for TCP clients and wraps each accepted socket in a stream and a connection transport.
 * Listen prepares an acceptor and publishes it in listener_ together with its port, AcceptAsync
 * waits on a shared copy of it, and Stop takes it away and closes it. The lock covers just the
 * reads and writes of these two members, so binding, waiting and closing happen outside it.
 * AcceptAsync needs an earlier successful Listen.
 */
#include "transport/tcp/tcp_server_transport.h"

#include <stdexcept>

#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/common/task_pool.h"
#include "foundation/logging/log_level.h"
#include "transport/common/socket_error_number.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/socket_stream.h"
#include "transport/tcp/tcp_connection_transport.h"
#include "transport/tcp/tcp_log.h"

namespace tarvex::transport {
namespace {

constexpr auto kCategory = foundation::log_category::kTransport;
constexpr std::string_view kMappedPrefix = "::ffff:";

}  // namespace

TcpServerTransport::TcpServerTransport(std::optional<asio::any_io_executor> executor)
    : executor_(executor ? *executor : asio::any_io_executor(foundation::TaskPool::Executor())),
      logger_(foundation::LogSource::For(TcpLog(), this)) {}

TcpServerTransport::~TcpServerTransport() {
  Stop();
}

int32_t TcpServerTransport::Listen(int32_t port) {
  logger_.Trace(kCategory, "Listen on port {0}", port);
  if (port == -1) port = 0;
  if (port < 0 || port > 65535) throw std::out_of_range("The port must lie between 0 and 65535.");
  {
    std::lock_guard lock(sync_);
    // Tested before a socket is made: a repeated call returns the recorded port, whatever port it
    // asked for.
    if (listener_) {
      logger_.InfoCategory(kCategory, "Already listening on port {0}", port_);
      return port_;
    }
  }
  // The acceptor stays local until each step has worked, so a failure leaves listener_ and port_
  // as they were.
  auto listener = std::make_shared<asio::ip::tcp::acceptor>(executor_);
  asio::error_code error;
  listener->open(asio::ip::tcp::v6(), error);
  asio::ip::address any = asio::ip::address_v6::any();
  if (error == asio::error::address_family_not_supported) {
    // A host without IPv6 still serves IPv4 clients.
    any = asio::ip::address_v4::any();
    listener->open(asio::ip::tcp::v4(), error);
  } else if (!error) {
    // Has to come before bind; with the option off, an IPv4 peer arrives in mapped form, such as
    // ::ffff:10.1.2.3.
    listener->set_option(asio::ip::v6_only(false), error);
  }
  // From here each step runs only while error is clear, so the first failure is the one logged and
  // thrown below.
  if (!error) listener->set_option(asio::socket_base::reuse_address(true), error);
  if (!error) listener->bind(asio::ip::tcp::endpoint(any, static_cast<uint16_t>(port)), error);
  if (!error) listener->listen(asio::socket_base::max_listen_connections, error);
  asio::ip::tcp::endpoint local;
  // For port 0 the system picks the number, so the real one is read back from the socket.
  if (!error) local = listener->local_endpoint(error);
  if (error) {
    logger_.Error(kCategory, "Listen on port {0} failed: {1}", port, error.message());
    ThrowSocketError(error);
  }
  int32_t bound = local.port();
  {
    std::lock_guard lock(sync_);
    if (listener_) {
      // Another Listen won the race; keep its listener.
      logger_.InfoCategory(kCategory, "Already listening on port {0}", port_);
      return port_;
    }
    listener_ = std::move(listener);
    port_ = bound;
  }
  logger_.Trace(kCategory, "Listening on port {0}", bound);
  return bound;
}

void TcpServerTransport::Stop() {
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  {
    std::lock_guard lock(sync_);
    logger_.Trace(kCategory, "Stop listening on port {0}", port_);
    if (!listener_) {
      logger_.InfoCategory(kCategory, "Nothing to stop");
      return;
    }
    // Moving the pointer out under the lock lets just one of several Stop calls close the
    // acceptor, and later AcceptAsync calls find none. port_ keeps its value, so Port still
    // reports the last one.
    listener = std::move(listener_);
  }
  if (listener->is_open()) {
    asio::error_code ignored;
    listener->cancel(ignored);
    listener->close(ignored);
    logger_.Trace(kCategory, "Listening stopped");
  } else {
    logger_.InfoCategory(kCategory, "The listener was not bound");
  }
}

asio::awaitable<std::optional<AcceptedConnection>> TcpServerTransport::AcceptAsync() {
  std::shared_ptr<asio::ip::tcp::acceptor> listener;
  {
    std::lock_guard lock(sync_);
    // The shared copy keeps the acceptor object alive through the await even after Stop drops the
    // member's reference.
    listener = listener_;
  }
  if (!listener) throw ConnectionClosedException();
  auto [error, socket] =
      co_await listener->async_accept(executor_, asio::experimental::as_tuple(asio::use_awaitable));
  // An accept that Stop cancels also ends here, as an exception and not as an empty result.
  if (error) ThrowSocketError(error);

  asio::error_code endpointError;
  auto remote = socket.remote_endpoint(endpointError);
  // A peer can be gone before its address is read. That loses one client, not the listener, so the
  // result is empty and nothing is thrown.
  if (!socket.is_open() || endpointError) {
    logger_.Error(kCategory, "The accepted connection is not connected");
    asio::error_code ignored;
    socket.close(ignored);
    co_return std::nullopt;
  }
  TransportEndpoint peer{{AddressText(remote.address()), remote.port()}, transport_kind::kTcp};
  logger_.Trace(kCategory, "Accepted {0} port {1}", peer.Address.Host, peer.Address.Port);
  auto client = std::make_shared<SocketStream>(std::move(socket), true);
  co_return AcceptedConnection{std::make_shared<TcpConnectionTransport>(std::move(client)), peer};
}

bool TcpServerTransport::IsListening() const {
  std::lock_guard lock(sync_);
  return listener_ && listener_->is_open();
}

int32_t TcpServerTransport::Port() const {
  std::lock_guard lock(sync_);
  return port_;
}

// Changes only the recorded number: a bound acceptor stays on its port, and the next Listen that
// binds overwrites the value.
void TcpServerTransport::SetPort(int32_t port) {
  std::lock_guard lock(sync_);
  port_ = port;
}

std::shared_ptr<ListeningTransport> TcpServerTransportFactory::Create(TransportKind kind) {
  if (kind != transport_kind::kTcp) return nullptr;
  return std::make_shared<TcpServerTransport>();
}

std::string TcpServerTransport::AddressText(const asio::ip::address& address) {
  auto text = address.to_string();
  if (address.is_v6() && text.starts_with(kMappedPrefix)) text.erase(0, kMappedPrefix.size());
  return text;
}

}  // namespace tarvex::transport
