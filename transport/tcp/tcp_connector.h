#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "transport/tcp/host_resolver.h"
#include "transport/tcp/socket_stream.h"

namespace tarvex::transport {

// Opens the TCP connection of a connecting transport: resolves the host, then connects a dual-mode IPv6
// socket to the addresses in order (IPv4 addresses in their mapped form) until one answers, all within the
// connect limit. When the limit passes first, the pending connect is cancelled and its socket closed, and the
// connect fails with SocketException 10060 (timed out). A connect failure is thrown as SocketException with
// the last address's error. The connector never retries beyond the address list.
class TcpConnector {
 public:
  using ConnectStep = SocketStream::ConnectStep;

  static constexpr std::chrono::milliseconds kDefaultConnectLimit{15000};

  TcpConnector(asio::any_io_executor executor, std::shared_ptr<HostResolver> resolver = nullptr,
               std::chrono::milliseconds connectLimit = kDefaultConnectLimit,
               ConnectStep connectStep = nullptr);

  // Connects stream (its socket is reopened between addresses) to host and port. The stream's own lock
  // guards every replacement of its socket, so a Close on another thread never meets a half-replaced one.
  // limit bounds resolution and connect together; zero: the connector's own limit.
  asio::awaitable<void> ConnectAsync(SocketStream& stream, std::string host, int32_t port,
                                     std::chrono::milliseconds limit = std::chrono::milliseconds(0));
  // The limit an attempt gets when the caller's is zero.
  std::chrono::milliseconds LimitOr(std::chrono::milliseconds limit) const {
    return limit.count() > 0 ? limit : connectLimit_;
  }

  std::chrono::milliseconds ConnectLimit() const { return connectLimit_; }
  const asio::any_io_executor& Executor() const { return executor_; }

  // The process-wide connector that factories hand to new transports.
  static std::shared_ptr<TcpConnector> Default();
  // Replaces it (start-up or tests); none restores the system default.
  static void SetDefault(std::shared_ptr<TcpConnector> connector);

 private:
  asio::awaitable<void> ConnectToAddressesAsync(SocketStream& stream,
                                                const std::vector<asio::ip::address>& addresses,
                                                uint16_t port);

  asio::any_io_executor executor_;
  std::shared_ptr<HostResolver> resolver_;
  std::chrono::milliseconds connectLimit_;
  ConnectStep connectStep_;
};

}  // namespace tarvex::transport
