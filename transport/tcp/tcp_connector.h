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

namespace tarvex::transport {

// Opens the TCP connection of a connecting transport: resolves the host, then connects a dual-mode IPv6
// socket to the addresses in order (IPv4 addresses in their mapped form) until one answers, all within the
// connect limit. When the limit passes first, the pending connect is cancelled and its socket closed, and the
// connect fails with SocketException 10060 (timed out). A connect failure is thrown as SocketException with
// the last address's error. The connector never retries beyond the address list.
class TcpConnector {
 public:
  // The connect step for one address; replaceable so that tests can stand in for unreachable networks.
  using ConnectStep = std::function<asio::awaitable<void>(asio::ip::tcp::socket&, asio::ip::tcp::endpoint)>;

  static constexpr std::chrono::milliseconds kDefaultConnectLimit{15000};

  TcpConnector(asio::any_io_executor executor, std::shared_ptr<HostResolver> resolver = nullptr,
               std::chrono::milliseconds connectLimit = kDefaultConnectLimit,
               ConnectStep connectStep = nullptr);

  // Connects socket (an open dual-mode socket; it is reopened between addresses) to host and port.
  asio::awaitable<void> ConnectAsync(asio::ip::tcp::socket& socket, std::string host, int32_t port);

  std::chrono::milliseconds ConnectLimit() const { return connectLimit_; }
  const asio::any_io_executor& Executor() const { return executor_; }

  // The process-wide connector that factories hand to new transports.
  static std::shared_ptr<TcpConnector> Default();
  // Replaces it (start-up or tests); none restores the system default.
  static void SetDefault(std::shared_ptr<TcpConnector> connector);

 private:
  asio::awaitable<void> ConnectToAddressesAsync(asio::ip::tcp::socket& socket,
                                                const std::vector<asio::ip::address>& addresses,
                                                uint16_t port);

  asio::any_io_executor executor_;
  std::shared_ptr<HostResolver> resolver_;
  std::chrono::milliseconds connectLimit_;
  ConnectStep connectStep_;
};

}  // namespace tarvex::transport
