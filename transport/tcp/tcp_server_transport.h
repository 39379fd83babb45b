#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>

#include "foundation/logging/log_source.h"
#include "transport/common/listening_transport.h"

namespace tarvex::transport {

// The TCP listener (kind 3): listens on the IPv6 any-address with IPv6-only off, so IPv4 and IPv6 peers both
// arrive, and hands each accepted client over as a ready TcpConnectionTransport.
// Threads: any; a private lock guards the listener and the port and is never held across an await.
class TcpServerTransport final : public ListeningTransport {
 public:
  // Accepted connections run on executor (none: the process-wide task pool).
  explicit TcpServerTransport(std::optional<asio::any_io_executor> executor = std::nullopt);
  ~TcpServerTransport() override;

  // Adds the listener factory under kind 3 to table's server side (at start-up, the process-wide
  // KeyedActionTable). The table refuses a second registration.
  template <class Table>
  static void Register(Table& table);

  // port 0 or -1 binds any free port. Failures are thrown as SocketException (10048 address in use) and
  // leave nothing recorded, so Listen may be tried again.
  int32_t Listen(int32_t port) override;
  void Stop() override;
  asio::awaitable<std::optional<AcceptedConnection>> AcceptAsync() override;
  bool IsListening() const override;
  TransportKind Kind() const override { return transport_kind::kTcp; }
  int32_t Port() const override;
  void SetPort(int32_t port);

  // The address's text; an IPv4-mapped IPv6 address is reported in dotted IPv4 form.
  static std::string AddressText(const asio::ip::address& address);

 private:
  asio::any_io_executor executor_;
  mutable std::mutex sync_;
  std::shared_ptr<asio::ip::tcp::acceptor> listener_;
  foundation::LogSource logger_;
  int32_t port_ = 0;
};

// Creates TCP listeners: kind 3 gives a new one, any other kind none.
class TcpServerTransportFactory final : public ListeningTransportFactory {
 public:
  std::shared_ptr<ListeningTransport> Create(TransportKind kind) override;
};

template <class Table>
void TcpServerTransport::Register(Table& table) {
  table.AddSecondary(transport_kind::kTcp, std::make_shared<TcpServerTransportFactory>());
}

}  // namespace tarvex::transport
