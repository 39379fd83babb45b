/*
 * Runs a table of socket error numbers through SocketErrorToCause and compares each result with a
 * literal cause.
 */
#include "transport/tcp/socket_error_to_cause.h"

#include <gtest/gtest.h>

namespace tarvex::transport {
namespace {

TEST(SocketErrorToCauseTest, MapsEveryListedNumberAndNothingElse) {
  struct Case {
    int32_t socketError;
    // Unsigned, since 0xC004C04E does not fit int32_t and would be a narrowing error in the braces
    // below.
    uint32_t cause;
  };
  const Case cases[] = {
      {10048, 0xC004C04E},
      {10050, 0xC004C001},
      {10051, 0xC004C001},
      {10060, 0xC004C001},
      {10061, 0xC004C04D},
      {10064, 0xC004C001},
      {10065, 0xC004C001},
      {10091, 0xC004C001},
      {11001, 0xC004C050},
      {11002, 0xC004C050},
      {11004, 0xC004C050},
      // Neighbours of listed numbers stay generic.
      {10062, 0x80004005},
      {10063, 0x80004005},
      {11003, 0x80004005},
      {10049, 0x80004005},
      {0, 0x80004005},
      {-1, 0x80004005},
  };
  for (const auto& c : cases) {
    // The streamed number names the failing row; EXPECT_EQ lets the remaining rows run.
    EXPECT_EQ(static_cast<uint32_t>(SocketErrorToCause(c.socketError)), c.cause) << c.socketError;
  }
}

}  // namespace
}  // namespace tarvex::transport
