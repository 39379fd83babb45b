/*
 * Pins the text form of a host and port from both sides: accepted texts must survive parsing and
 * formatting unchanged, and refused ones must throw std::invalid_argument. The port limits 0 and
 * 65535 are tested along with the values just outside them.
 */
#include "netclient/common/host_port_text.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>

namespace tarvex::netclient {
namespace {

TEST(HostPortTextTest, ParseAndFormatTable) {
  struct Case {
    const char* text;
    const char* host;
    int32_t port;
  };
  const Case cases[] = {
      {"example.org:443", "example.org", 443},
      {"tcp:2303", "tcp", 2303},
      {":0", "", 0},
      {"10.0.0.1:65535", "10.0.0.1", 65535},
      {"[::1]:80", "[::1]", 80},
      {"[fe80::1%4]:8080", "[fe80::1%4]", 8080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = HostPortText::Parse(c.text);
    EXPECT_EQ(parsed.Host, c.host);
    EXPECT_EQ(parsed.Port, c.port);
    EXPECT_EQ(HostPortText::Format(parsed), c.text);
  }
  // A gateway entry keeps an IPv6 host bare; its text still gets the brackets.
  EXPECT_EQ(HostPortText::Format({"::1", 443}), "[::1]:443");
}

TEST(HostPortTextTest, RejectsTextsWithoutAValidPort) {
  // "::1:80" is cut at its last colon, which leaves the host "::1" with colons of its own, so it
  // is refused. "[::1]:" gets past the bracket check and fails on the empty port.
  for (const char* text : {"", "host", "host:", "host:65536", "host:-1", "host:12a", "host:000001", "::1:80",
                           "[::1]", "[::1]80", "[::1]:", "[not an address]:80"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(HostPortText::Parse(text), std::invalid_argument);
  }
}

TEST(HostPortTextTest, FormatRefusesAPortThatParseWouldRefuse) {
  // The extreme int32_t values reach the port check unchanged, because IsPort takes an int64_t.
  for (const int32_t port : {-1, 65536, 70000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(port);
    EXPECT_THROW(HostPortText::Format({"tcp", port}), std::invalid_argument);
  }
  EXPECT_EQ(HostPortText::Format({"tcp", 0}), "tcp:0");
  EXPECT_EQ(HostPortText::Format({"tcp", 65535}), "tcp:65535");
}

}  // namespace
}  // namespace tarvex::netclient
