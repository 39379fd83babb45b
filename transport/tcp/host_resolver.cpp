#include "transport/tcp/host_resolver.h"

#include <algorithm>

#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/use_awaitable.hpp>

#include "transport/common/socket_error_number.h"

namespace tarvex::transport {

asio::awaitable<std::vector<asio::ip::address>> SystemHostResolver::ResolveAsync(std::string host) {
  // A literal needs no lookup at all. An IPv6 literal may come in the brackets of an address text
  // ([::1]); a bracketed text is never a host name, so anything else in brackets is refused without a lookup.
  asio::error_code error;
  if (!host.empty() && host.front() == '[') {
    if (host.size() > 2 && host.back() == ']') {
      auto literal = asio::ip::make_address_v6(host.substr(1, host.size() - 2), error);
      if (!error) co_return std::vector<asio::ip::address>{asio::ip::address(literal)};
    }
    ThrowSocketError(asio::error::host_not_found);
  }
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
