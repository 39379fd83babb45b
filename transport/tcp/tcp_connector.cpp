#include "transport/tcp/tcp_connector.h"

#include <mutex>
#include <stdexcept>
#include <variant>

#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include "foundation/common/task_pool.h"
#include "transport/common/socket_error_number.h"
#include "transport/common/transport_exceptions.h"
#include "transport/tcp/socket_stream.h"

namespace tarvex::transport {
namespace {

constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

asio::awaitable<void> SystemConnectStep(asio::ip::tcp::socket& socket, asio::ip::tcp::endpoint endpoint) {
  co_await socket.async_connect(endpoint, asio::use_awaitable);
}

asio::ip::address DualModeForm(const asio::ip::address& address) {
  if (address.is_v4()) return asio::ip::make_address_v6(asio::ip::v4_mapped, address.to_v4());
  return address;
}

std::mutex defaultMutex;
std::shared_ptr<TcpConnector> defaultConnector;

}  // namespace

TcpConnector::TcpConnector(asio::any_io_executor executor, std::shared_ptr<HostResolver> resolver,
                           std::chrono::milliseconds connectLimit, ConnectStep connectStep)
    : executor_(std::move(executor)),
      resolver_(resolver ? std::move(resolver) : std::make_shared<SystemHostResolver>(executor_)),
      connectLimit_(connectLimit),
      connectStep_(connectStep ? std::move(connectStep) : ConnectStep(SystemConnectStep)) {}

std::shared_ptr<TcpConnector> TcpConnector::Default() {
  std::lock_guard lock(defaultMutex);
  if (!defaultConnector) {
    defaultConnector = std::make_shared<TcpConnector>(foundation::TaskPool::Executor());
  }
  return defaultConnector;
}

void TcpConnector::SetDefault(std::shared_ptr<TcpConnector> connector) {
  std::lock_guard lock(defaultMutex);
  defaultConnector = std::move(connector);
}

asio::awaitable<void> TcpConnector::ConnectAsync(asio::ip::tcp::socket& socket, std::string host,
                                                 int32_t port) {
  if (port < 0 || port > 65535) throw std::out_of_range("The port must lie between 0 and 65535.");
  auto addresses = co_await resolver_->ResolveAsync(std::move(host));
  if (addresses.empty()) ThrowSocketError(asio::error::host_not_found);

  asio::steady_timer limit(executor_, connectLimit_);
  // The connect side reports its outcome as a value: a side that throws would make the race wait for the
  // timer instead of ending at once.
  auto attempt = [this, &socket, &addresses, port]() -> asio::awaitable<std::exception_ptr> {
    try {
      co_await ConnectToAddressesAsync(socket, addresses, static_cast<uint16_t>(port));
      co_return nullptr;
    } catch (...) {
      co_return std::current_exception();
    }
  };
  using namespace asio::experimental::awaitable_operators;
  auto outcome = co_await (attempt() || limit.async_wait(kNoThrow));
  if (outcome.index() == 1) {
    // The race has cancelled the pending connect; close its socket so that no connection can open later.
    asio::error_code ignored;
    socket.close(ignored);
    ThrowSocketError(asio::error::timed_out);
  }
  if (auto failure = std::get<0>(outcome)) std::rethrow_exception(failure);
}

asio::awaitable<void> TcpConnector::ConnectToAddressesAsync(asio::ip::tcp::socket& socket,
                                                            const std::vector<asio::ip::address>& addresses,
                                                            uint16_t port) {
  std::exception_ptr lastFailure;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0 || !socket.is_open()) {
      // A failed connect leaves the socket unusable; the next address gets a fresh one.
      asio::error_code ignored;
      socket.close(ignored);
      socket = SocketStream::OpenDualModeSocket(executor_);
    }
    try {
      co_await connectStep_(socket, asio::ip::tcp::endpoint(DualModeForm(addresses[i]), port));
      co_return;
    } catch (const std::system_error& e) {
      if (e.code() == asio::error::operation_aborted) throw;
      lastFailure = std::make_exception_ptr(SocketException(SocketErrorNumber(e.code()), e.code()));
    }
  }
  std::rethrow_exception(lastFailure);
}

}  // namespace tarvex::transport
