/*
 * Connects a stream to the first address of a host that answers, with a timer racing the whole
 * attempt. ConnectAsync runs the race and turns success, failure or timeout into a return or an
 * exception; inside it, ConnectToAddressesAsync walks the resolved list and hands each endpoint to
 * the connect step through the stream. A mutex guards the process-wide connector, which is built
 * on first request.
 */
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

// The endpoint is taken by value so that the suspended coroutine owns it; the socket is only
// referenced and must outlive the connect.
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

// executor_ is declared before resolver_, so it is already set when the fallback resolver is built
// from it.
TcpConnector::TcpConnector(asio::any_io_executor executor, std::shared_ptr<HostResolver> resolver,
                           std::chrono::milliseconds connectLimit, ConnectStep connectStep)
    : executor_(std::move(executor)),
      resolver_(resolver ? std::move(resolver) : std::make_shared<SystemHostResolver>(executor_)),
      connectLimit_(connectLimit),
      connectStep_(connectStep ? std::move(connectStep) : ConnectStep(SystemConnectStep)) {}

std::shared_ptr<TcpConnector> TcpConnector::Default() {
  std::lock_guard lock(defaultMutex);
  // Checked and built under one lock, so simultaneous first callers share one connector; a null
  // stored by SetDefault leads here too.
  if (!defaultConnector) {
    defaultConnector = std::make_shared<TcpConnector>(foundation::TaskPool::Executor());
  }
  return defaultConnector;
}

void TcpConnector::SetDefault(std::shared_ptr<TcpConnector> connector) {
  std::lock_guard lock(defaultMutex);
  defaultConnector = std::move(connector);
}

asio::awaitable<void> TcpConnector::ConnectAsync(SocketStream& stream, std::string host, int32_t port,
                                                 std::chrono::milliseconds limitTime) {
  if (port < 0 || port > 65535) throw std::out_of_range("The port must lie between 0 and 65535.");
  // The clock starts here, before the name lookup; a zero or negative limitTime selects the
  // connector's own limit.
  asio::steady_timer limit(executor_, LimitOr(limitTime));
  // The connect side reports its outcome as a value: a side that throws would make the race wait for the
  // timer instead of ending at once. Resolution runs inside the race, so a silent name server costs the
  // limit, not a hang.
  auto attempt = [this, &stream, &host, port]() -> asio::awaitable<std::exception_ptr> {
    try {
      auto addresses = co_await resolver_->ResolveAsync(std::move(host));
      // An empty list must fail here, because ConnectToAddressesAsync would reach its final
      // rethrow with no failure stored.
      if (addresses.empty()) ThrowSocketError(asio::error::host_not_found);
      co_await ConnectToAddressesAsync(stream, addresses, static_cast<uint16_t>(port));
      co_return nullptr;
    } catch (...) {
      co_return std::current_exception();
    }
  };
  using namespace asio::experimental::awaitable_operators;
  // Index 0 means the attempt ended first, with a null pointer for success; index 1 means the
  // timer did.
  auto outcome = co_await (attempt() || limit.async_wait(kNoThrow));
  if (outcome.index() == 1) {
    // The race has cancelled the pending connect; close its socket so that no connection can open later.
    stream.Abandon();
    ThrowSocketError(asio::error::timed_out);
  }
  if (auto failure = std::get<0>(outcome)) std::rethrow_exception(failure);
}

asio::awaitable<void> TcpConnector::ConnectToAddressesAsync(SocketStream& stream,
                                                            const std::vector<asio::ip::address>& addresses,
                                                            uint16_t port) {
  std::exception_ptr lastFailure;
  bool tried = false;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    // A failed connect leaves the socket unusable; the next address gets a fresh one.
    if (tried || !stream.HoldsDescriptor()) stream.Reopen();
    const bool ipv6 = stream.SpeaksIpv6();
    if (!ipv6 && addresses[i].is_v6() && !addresses[i].to_v6().is_v4_mapped()) {
      // A host without IPv6 cannot reach this address at all.
      lastFailure = std::make_exception_ptr(SocketException(
          SocketErrorNumber(asio::error::address_family_not_supported), asio::error::address_family_not_supported));
      continue;
    }
    // Set only when a connect is really attempted, so an address skipped for its family does not
    // cost a reopen.
    tried = true;
    const auto address = ipv6 ? DualModeForm(addresses[i])
                              : asio::ip::address(addresses[i].is_v6() ? asio::ip::make_address_v4(asio::ip::v4_mapped, addresses[i].to_v6())
                                                                       : addresses[i].to_v4());
    try {
      co_await stream.ConnectAsync(connectStep_, asio::ip::tcp::endpoint(address, port));
      co_return;
    } catch (const std::system_error& e) {
      // Cancellation, as when the timer wins, ends the walk; stored as an ordinary failure it
      // would start a connect to the next address.
      if (e.code() == asio::error::operation_aborted) throw;
      lastFailure = std::make_exception_ptr(SocketException(SocketErrorNumber(e.code()), e.code()));
    }
  }
  // Each pass returns, throws or stores a failure, so a non-empty list leaves one here.
  std::rethrow_exception(lastFailure);
}

}  // namespace tarvex::transport
