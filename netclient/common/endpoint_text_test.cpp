/*
 * Checks host splitting and the two literal tests against tables of accepted and refused texts.
 * The same inputs also go through WireData, so the two entry points cannot drift apart unnoticed.
 * The tables pin the lenient cases as well, such as IPv4 groups above 255 or left empty.
 */
#include "netclient/common/endpoint_text.h"

#include <gtest/gtest.h>

#include <vector>

#include "netclient/common/wire_data.h"

namespace tarvex::netclient {
namespace {

TEST(EndpointTextTest, SplitTable) {
  struct Case {
    std::string text;
    std::string separator;
    std::string host;
    bool notAddress;
    std::string rest;
  };
  // In "1234.1.1.1:1" the run of four digits rules out IPv4, so the host keeps its ":1" and the
  // rest is empty. "1::2::3" scans as IPv6 but is refused for its second double colon.
  const std::vector<Case> cases = {
      {"", ":", "", false, ""},
      {"10.1.2.3:8080", ":", "10.1.2.3", false, "8080"},
      {"10.1.2.3", ":", "10.1.2.3", false, ""},
      {"10.1.2.3|a|b", "|", "10.1.2.3", false, "a|b"},
      {"999.1..3:1", ":", "999.1..3", false, "1"},
      {"1234.1.1.1:1", ":", "1234.1.1.1:1", true, ""},
      {"host.example.com", ":", "host.example.com", true, ""},
      {"host.example.com:443", ":", "host.example.com:443", true, ""},
      {"[fe80::1]:443", ":", "[fe80::1]", false, "443"},
      {"[fe80::1%4]|x", "|", "[fe80::1%4]", false, "x"},
      {"[fe80::1]", ":", "[fe80::1]", false, ""},
      {"fe80::1", ":", "[fe80::1]", false, ""},
      {"fe80::1|5", "|", "[fe80::1]", false, "5"},
      {"2001:db8::1/64|x", "|", "[2001:db8::1/64]", false, "x"},
      {"[not v6]:1", ":", "[not v6]:1", true, ""},
      {"1::2::3", ":", "1::2::3", true, ""},
      {"@@", ":", "@", false, ""},
      {"@10.0.0.1:9", ":", "10.0.0.1", false, "9"},
      {"@host", ":", "host", true, ""},
      {"@", ":", "", true, ""},
      {"10.0.0.1:9", "", "10.0.0.1:9", true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " with '" + c.separator + "'");
    // Both outputs start with wrong values, the opposite flag and a stale rest, so a path that
    // forgets to set one of them fails the row.
    bool notAddress = !c.notAddress;
    std::string rest = "stale";
    EXPECT_EQ(EndpointText::SplitHost(c.text, notAddress, rest, c.separator), c.host);
    EXPECT_EQ(notAddress, c.notAddress);
    EXPECT_EQ(rest, c.rest);
    // The connection layer's name gives the same answer.
    bool again = false;
    std::string restAgain;
    EXPECT_EQ(WireData::TryRead(c.text, again, restAgain, c.separator), c.host);
    EXPECT_EQ(restAgain, c.rest);
  }
}

TEST(EndpointTextTest, LiteralTests) {
  for (const char* v4 : {"1.2.3.4", "1..2.3", "999.1.1.1", "..."})
    EXPECT_TRUE(EndpointText::IsIPv4Text(v4)) << v4;
  for (const char* no : {"1.2.3", "1.2.3.4.5", "1234.1.1.1", "1.2.3.a", ""}) {
    EXPECT_FALSE(EndpointText::IsIPv4Text(no)) << no;
  }
  for (const char* v6 : {"::", "fe80::1", "fe80::1%4", "2001:db8::/32", "1:2:3:4:5:6:7:8"}) {
    EXPECT_TRUE(EndpointText::IsIPv6Text(v6)) << v6;
    EXPECT_TRUE(WireData::IsIPv6Literal(v6, true)) << v6;
  }
  // "fe80::1%" has only one character after the address, too few for a suffix, and "fe80::1/129"
  // exceeds the suffix limit of 128. In both the address ends at index 6, before the end of the
  // text.
  for (const char* no : {"", "1:2", "fe80::1%", "fe80::1/129", "fe80::1 ", "host"}) {
    EXPECT_FALSE(EndpointText::IsIPv6Text(no)) << no;
  }
  // With `whole` false a literal at the start is enough, so the scan may stop at the space.
  EXPECT_TRUE(WireData::IsIPv6Literal("fe80::1 trailing", false));
  EXPECT_FALSE(WireData::IsIPv6Literal("fe80::1 trailing", true));
}

}  // namespace
}  // namespace tarvex::netclient
