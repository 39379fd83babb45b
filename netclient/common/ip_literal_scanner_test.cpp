/*
 * Checks the scanner from its parts up to its whole results: end indexes of IPv6 texts and
 * suffixes, then the literals both parsers return, then the hex helpers. Expected numbers are
 * indexes of the last matching character, with -1 for no match.
 */
#include "netclient/common/ip_literal_scanner.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex::netclient {
namespace {

TEST(IpLiteralScannerTest, ScanIPv6) {
  const std::vector<std::pair<std::string, int32_t>> cases = {
      {"::", 1},
      {"1:2", -1},
      {"fe80::1", 6},
      {"1:2:3:4:5:6:7:8:9", 14},
      {"12345:1:2", -1},
      {"", -1},
      {"no colon", -1},
      {"a:b:", 2},
      {"::1%4", 2},
      {"2001:db8::8a2e:370:7334", 22},
      {"1::2::3", 6},
      {"fe80::1]:443", 6},
      {"a:b:cdefg", 7},
      {":::", 2},
      {"::ffff:1.2.3.4", 7},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IpLiteralScanner::ScanIPv6(text), expected) << text;
}

TEST(IpLiteralScannerTest, ScanSuffix) {
  // Each row holds the text, the start position and the expected index. Leading zeros are accepted
  // ("a/0024"), the twenty nines would overflow an int32_t if they were all added up, and the last
  // row starts beyond the end of its text.
  const std::vector<std::tuple<std::string, int32_t, int32_t>> cases = {
      {"a/24", 1, 3},   {"a/0", 1, -1},
      {"a/129", 1, -1}, {"a/", 1, -1},
      {"a%4", 1, 2},    {"a/128x", 1, 4},
      {"a:24", 1, -1},  {"a/x", 1, -1},
      {"a/0024", 1, 5}, {"a/99999999999999999999", 1, -1},
      {"a/1", -1, -1},  {"a/1", 5, -1},
  };
  for (const auto& [text, position, expected] : cases) {
    EXPECT_EQ(IpLiteralScanner::ScanSuffix(text, position), expected) << text << " at " << position;
  }
}

TEST(IpLiteralScannerTest, ParsePrefixes) {
  struct Case {
    std::string text;
    bool whole;
    bool v6;
    bool found;
    std::string literal;
  };
  const std::vector<Case> cases = {
      {"10.0.0.1:80", false, false, true, "10.0.0.1"},
      {"10.0.0.1:80", true, false, false, ""},
      {"256.1.1.1", false, false, false, ""},
      {"1.2.3", false, false, false, ""},
      {"1.2.3.4.", true, false, true, "1.2.3.4."},
      {"1.2.3.4.5", false, false, false, ""},
      {"1..2.3", false, false, false, ""},
      {"1234.1.1.1", false, false, false, ""},
      {"", false, false, false, ""},
      {"fe80::1%4", true, true, true, "fe80::1%4"},
      {"fe80::1%4", false, true, true, "fe80::1%4"},
      {"1::2::3", false, true, false, ""},
      {"fe80::1/64 rest", false, true, true, "fe80::1/64"},
      {"fe80::1/64 rest", true, true, false, ""},
      {"::", true, true, true, "::"},
      {"1:2", false, true, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto result = c.v6 ? IpLiteralScanner::ParseIPv6Prefix(c.text, c.whole)
                             : IpLiteralScanner::ParseIPv4Prefix(c.text, c.whole);
    EXPECT_EQ(result.found, c.found);
    EXPECT_EQ(result.literal, c.literal);
  }
}

TEST(IpLiteralScannerTest, HexHelpers) {
  EXPECT_TRUE(IpLiteralScanner::IsHexGroup(""));
  EXPECT_TRUE(IpLiteralScanner::IsHexGroup("aF09"));
  EXPECT_FALSE(IpLiteralScanner::IsHexGroup("12345"));
  EXPECT_FALSE(IpLiteralScanner::IsHexGroup("g"));
  EXPECT_EQ(IpLiteralScanner::HexDigitCount("abcdef"), 4);
  EXPECT_EQ(IpLiteralScanner::HexDigitCount("1x2"), 1);
  EXPECT_EQ(IpLiteralScanner::HexDigitCount(""), 0);
  // These characters probe the case folding: '@' and '`' both fold to the value just below 'A',
  // '[' and '{' lie above 'F', and 0xC1 differs from 'A' only in its top bit, which the mask
  // leaves alone.
  for (const char c : std::string("!@[`{~\x80\xC1")) EXPECT_FALSE(IpLiteralScanner::IsHexDigit(c)) << int(c);
}

}  // namespace
}  // namespace tarvex::netclient
