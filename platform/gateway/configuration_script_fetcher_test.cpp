/*
 * Fetches from a local test server with canned replies to check what a response carries and which
 * conditions make Fetch throw. Two tests touch process-wide state, the environment and the
 * protocol flags, and put it back at their end.
 */
#include "platform/gateway/configuration_script_fetcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "platform/gateway/gateway_error.h"
#include "platform/testing/test_http_server.h"

namespace tarvex::platform {
namespace {

using namespace std::chrono_literals;
using testing::TestHttpServer;

TEST(ConfigurationScriptFetcherTest, ReadsTheWholeBodyAndAnyStatus) {
  const std::string big(300 * 1024, 'a');
  TestHttpServer server({
      {"/p.pac", TestHttpServer::Ok("function FindProxyForURL(u, h) { return 'DIRECT'; }")},
      {"/big.pac", TestHttpServer::Ok(big)},
      {"/moved", {"HTTP/1.1 302 Found Elsewhere\r\nLocation: /p.pac\r\nContent-Length: 0\r\n\r\n", false}},
  });
  const ConfigurationScriptFetcher fetcher;
  auto response = fetcher.Fetch(server.Url("/p.pac"));
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.reason, "OK");
  EXPECT_EQ(response.body, "function FindProxyForURL(u, h) { return 'DIRECT'; }");

  // Far more than one read returns: the body is read whole.
  EXPECT_EQ(fetcher.Fetch(server.Url("/big.pac")).body, big);

  // This path has no canned reply, so the server's own 404 answers. Its phrase of several words
  // shows that the reason is kept whole.
  response = fetcher.Fetch(server.Url("/missing.pac"));
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.reason, "Not Found Here");

  response = fetcher.Fetch(server.Url("/moved"));
  EXPECT_EQ(response.status, 302);
  // The one request is the first fetch of this test; a second would mean that the redirect had
  // been followed.
  EXPECT_EQ(server.Requests("/p.pac"), 1);
}

TEST(ConfigurationScriptFetcherTest, CapAndTimeLimit) {
  // The chunked reply announces no total length, so the cap has to work on the bytes as they
  // arrive; its chunk size 7d0 is hexadecimal for 2000. The last reply promises 500 bytes and
  // delivers 13, which leaves the fetch waiting.
  TestHttpServer server({
      {"/big.pac", TestHttpServer::Ok(std::string(2000, 'b'))},
      {"/chunked.pac",
       {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n7d0\r\n" + std::string(2000, 'c') +
            "\r\n0\r\n\r\n",
        false}},
      {"/never-ends.pac", {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nfunction Find", true}},
  });
  // Both oversized bodies have 2000 bytes against a cap of 1000. The short time limit keeps the
  // wait for the unfinished reply brief.
  ConfigurationScriptFetcher::Options options;
  options.maxBytes = 1000;
  options.timeout = 300ms;
  const ConfigurationScriptFetcher fetcher(options);
  EXPECT_THROW(fetcher.Fetch(server.Url("/big.pac")), GatewayError);
  EXPECT_THROW(fetcher.Fetch(server.Url("/chunked.pac")), GatewayError);
  // The elapsed time tells a real time-out from an immediate failure, since both throw
  // GatewayError.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(fetcher.Fetch(server.Url("/never-ends.pac")), GatewayError);
  // The library times the limit from its own start, a little before ours: what matters is that it waited.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 250ms);
}

TEST(ConfigurationScriptFetcherTest, RefusesOtherSchemesAndIgnoresGatewayVariables) {
  TestHttpServer server({{"/p.pac", TestHttpServer::Ok("x")}});
  const ConfigurationScriptFetcher fetcher;
  // The file URL names a path that commonly exists, so a fetcher that accepted the scheme would
  // return its content instead of throwing.
  EXPECT_THROW(fetcher.Fetch("file:///etc/passwd"), GatewayError);
  EXPECT_THROW(fetcher.Fetch("ftp://127.0.0.1/p.pac"), GatewayError);
  // A gateway that does not exist: the download must not try to go through it.
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::setenv("no_proxy", "", 1);
  // Port 1 on the local host is named as the gateway, so the body can arrive only over a direct
  // connection.
  EXPECT_EQ(fetcher.Fetch(server.Url("/p.pac")).body, "x");
  ::unsetenv("http_proxy");
  ::unsetenv("no_proxy");
}

TEST(ConfigurationScriptFetcherTest, SecurityProtocolsAreKept) {
  // The flags are shared by the whole process, so the earlier value is saved and restored for the
  // tests that follow.
  const int32_t saved = ConfigurationScriptFetcher::SecurityProtocols();
  ConfigurationScriptFetcher::SetSecurityProtocols(3072);
  EXPECT_EQ(ConfigurationScriptFetcher::SecurityProtocols(), 3072);
  ConfigurationScriptFetcher::SetSecurityProtocols(saved);
}

}  // namespace
}  // namespace tarvex::platform
