#pragma once

#include <memory>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/ip/address.hpp>

namespace tarvex::transport {

// Turns a host name or address text into its addresses. The system resolver is the default; tests inject
// their own, so that no name lookup leaves the machine.
class HostResolver {
 public:
  virtual ~HostResolver() = default;
  // The host's addresses in the resolver's order; a failure is thrown as SocketException (11001 host not
  // found, 11002 try again, ...).
  virtual asio::awaitable<std::vector<asio::ip::address>> ResolveAsync(std::string host) = 0;
};

// Asynchronous name resolution through the system resolver. Address literals, an IPv6 literal also in
// brackets, are answered without a lookup.
class SystemHostResolver final : public HostResolver {
 public:
  explicit SystemHostResolver(asio::any_io_executor executor) : executor_(std::move(executor)) {}
  asio::awaitable<std::vector<asio::ip::address>> ResolveAsync(std::string host) override;

 private:
  asio::any_io_executor executor_;
};

}  // namespace tarvex::transport
