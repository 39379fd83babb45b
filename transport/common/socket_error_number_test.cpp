/*
 * Checks the error numbering from outside, through SocketErrorNumber and ThrowSocketError. A table
 * of pairs covers success, errno values, resolver errors and the -1 fallback; a second test checks
 * what the thrown exception carries.
 */
#include "transport/common/socket_error_number.h"

#include <gtest/gtest.h>

#include <cerrno>

#include <asio/error.hpp>

#include "transport/common/transport_exceptions.h"

namespace tarvex::transport {
namespace {

TEST(SocketErrorNumberTest, MapsSystemAndResolverErrorsToTheSocketNumbering) {
  struct Case {
    std::error_code error;
    int32_t expected;
  };
  // Expected numbers are written out rather than taken from socket_error, so a changed constant
  // fails here. The last two rows reach -1 by different routes: eof through its category, ENOMEM
  // through the errno table's default.
  const Case cases[] = {
      {{}, 0},
      {{EADDRINUSE, std::system_category()}, 10048},
      {{ENETDOWN, std::system_category()}, 10050},
      {{ENETUNREACH, std::system_category()}, 10051},
      {{ETIMEDOUT, std::system_category()}, 10060},
      {{ECONNREFUSED, std::system_category()}, 10061},
      {{ELOOP, std::system_category()}, 10062},
      {{ENAMETOOLONG, std::system_category()}, 10063},
      {{EHOSTDOWN, std::system_category()}, 10064},
      {{EHOSTUNREACH, std::system_category()}, 10065},
      {{ECONNRESET, std::system_category()}, 10054},
      {asio::error::host_not_found, 11001},
      {asio::error::host_not_found_try_again, 11002},
      {asio::error::no_recovery, 11003},
      {asio::error::no_data, 11004},
      {asio::error::connection_refused, 10061},
      {asio::error::timed_out, 10060},
      {asio::error::eof, -1},
      {{ENOMEM, std::system_category()}, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SocketErrorNumber(c.error), c.expected) << c.error.message();
  }
}

TEST(SocketErrorNumberTest, ThrownSocketErrorCarriesNumberAndError) {
  const std::error_code refused(ECONNREFUSED, std::system_category());
  try {
    ThrowSocketError(refused);
    // Reached only if ThrowSocketError returns; an exception of another type escapes the handler
    // and also fails the test.
    FAIL();
  } catch (const SocketException& e) {
    EXPECT_EQ(e.SocketErrorCode(), 10061);
    EXPECT_EQ(e.code(), refused);
  }
}

}  // namespace
}  // namespace tarvex::transport
