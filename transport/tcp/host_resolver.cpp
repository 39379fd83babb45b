#include "transport/tcp/host_resolver.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "transport/common/socket_error_number.h"

namespace tarvex::transport {

asio::awaitable<std::vector<asio::ip::address>> SystemHostResolver::ResolveAsync(std::string host) {
  // A literal needs no lookup at all.
  asio::error_code error;
  auto literal = asio::ip::make_address(host, error);
  if (!error) co_return std::vector<asio::ip::address>{literal};

  asio::ip::tcp::resolver resolver(executor_);
  auto [resolveError, results] =
      co_await resolver.async_resolve(host, "", asio::experimental::as_tuple(asio::use_awaitable));
  if (resolveError) ThrowSocketError(resolveError);
  std::vector<asio::ip::address> addresses;
  for (const auto& entry : results) {
    auto address = entry.endpoint().address();
    if (std::find(addresses.begin(), addresses.end(), address) == addresses.end())
      addresses.push_back(address);
  }
  if (addresses.empty()) ThrowSocketError(asio::error::host_not_found);
  co_return addresses;
}

}  // namespace tarvex::transport
