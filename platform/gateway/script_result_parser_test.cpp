#include "platform/gateway/script_result_parser.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex::platform {
namespace {

TEST(ScriptResultParserTest, Table) {
  struct Case {
    const char* result;
    const char* scheme;
    std::vector<GatewayEntry> expected;
  };
  const std::vector<Case> cases = {
      {"DIRECT", "http", {{0, "", 0, ""}}},
      {"PROXY a:1; DIRECT", "https", {{5, "a", 1, ""}, {0, "", 0, ""}}},
      {"direct ;PROXY a:1; DIRECT", "http", {{0, "", 0, ""}, {4, "a", 1, ""}}},
      {"DIRECT x; DIRECTLY", "http", {}},
      {"", "http", {}},
      {"PROXY a:8080", "http", {{4, "a", 8080, ""}}},
      {"PROXY a:8080", "https", {{5, "a", 8080, ""}}},
      {"proxy a:1; DIRECT; HTTP b:2", "http", {{4, "a", 1, ""}, {0, "", 0, ""}, {4, "b", 2, ""}}},
      {"PROXY  a ;PROXY [::1]:3", "http", {{4, "a", 80, ""}, {4, "::1", 3, ""}}},
      {"HTTPS tls:443; SOCKS s:1080; SOCKS5 t:1; PROXY ok:1", "https", {{5, "ok", 1, ""}}},
      {"PROXY http://a:1; PROXY u@a:1; PROXY a:1/x; PROXY a:99999; PROXY a:1 b:2", "http", {}},
      {"PROXY", "http", {}},
      {";;;PROXY a:1;", "http", {{4, "a", 1, ""}}},
      {"PROXY\ta:1", "http", {{4, "a", 1, ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    EXPECT_EQ(ScriptResultParser::Parse(c.result, c.scheme), c.expected);
  }
}

}  // namespace
}  // namespace tarvex::platform
