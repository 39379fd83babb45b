#include "foundation/platform/ios_gateway_provider.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>

#include "foundation/logging/testing/log_test_fixture.h"
#include "platform/gateway/configuration_script_evaluator.h"
#include "platform/testing/test_http_server.h"

namespace tarvex::foundation {
namespace {

using namespace std::chrono_literals;
using platform::testing::TestHttpServer;

const char* const kVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy",          "HTTPS_PROXY",
                                  "no_proxy",   "NO_PROXY",   "tarvex_proxy_pac_url", "TARVEX_PROXY_PAC_URL"};

// Clears the gateway variables for each case and logs everything to a recording sink.
class GatewayProviderTest : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    Log::SetLevel(4);
    for (const char* name : kVariables) ::unsetenv(name);
  }
  void TearDown() override {
    for (const char* name : kVariables) ::unsetenv(name);
    LogFixture::TearDown();
  }

  // Short limits only where running into them is the point; elsewhere room for a slow start under load.
  static IosGatewayProvider::Options Limits(std::chrono::milliseconds fetch = 20s,
                                            std::chrono::milliseconds evaluate = 20s) {
    IosGatewayProvider::Options options;
    options.fetch.timeout = fetch;
    options.evaluate.timeLimit = evaluate;
    return options;
  }

  // Runs a lookup that must go to the background and returns what its one callback got.
  std::vector<HostPort> Background(IosGatewayProvider& provider, const std::string& uri) {
    std::promise<std::vector<HostPort>> result;
    int calls = 0;
    std::mutex mutex;
    const auto direct =
        provider.GetGateways(uri, [&](IosGatewayProvider& from, std::vector<HostPort> gateways) {
          std::lock_guard lock(mutex);
          EXPECT_EQ(&from, &provider);
          if (++calls == 1) result.set_value(std::move(gateways));
        });
    EXPECT_FALSE(direct.has_value());
    auto future = result.get_future();
    // Generous: bounded by the limits inside, at most 20 s each.
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    auto gateways = future.get();
    std::lock_guard lock(mutex);
    EXPECT_EQ(calls, 1);
    return gateways;
  }

  bool Logged(const std::string& part) const {
    for (const std::string& text : sink_->Texts()) {
      if (text.find(part) != std::string::npos) return true;
    }
    return false;
  }
};

TEST(IosGatewayProviderLookupTest, ScriptHelperIsTheOneBesideTheRunningProgram) {
  // As after installation: this test program is built outside the helper's own folder, so a path fixed at
  // build time would point elsewhere.
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(platform::ConfigurationScriptEvaluator().HelperPath(),
            (self.parent_path() / platform::ConfigurationScriptEvaluator::kHelperName).string());
}

TEST(IosGatewayProviderLookupTest, WebSocketSchemesAreLookedUpAsHttp) {
  EXPECT_EQ(IosGatewayProvider::LookupUri("wss://server:8443/path"), "https://server:8443/");
  EXPECT_EQ(IosGatewayProvider::LookupUri("WS://Server/path"), "http://server/");
  EXPECT_EQ(IosGatewayProvider::LookupUri("http://server:81/a"), "http://server:81/a");
  EXPECT_THROW(IosGatewayProvider::LookupUri("/relative"), std::invalid_argument);
}

TEST_F(GatewayProviderTest, WithoutScriptTheAnswerIsImmediate) {
  IosGatewayProvider provider("test");
  const auto never = [](IosGatewayProvider&, std::vector<HostPort>) {
    ADD_FAILURE() << "no callback expected";
  };
  EXPECT_EQ(provider.GetGateways("wss://server:8443/", never), std::vector<HostPort>{});

  ::setenv("http_proxy", "http://user:hunter2@gw.example:3128", 1);
  ::setenv("https_proxy", "gws.example:3129", 1);
  EXPECT_EQ(provider.GetGateways("ws://server/", never), (std::vector<HostPort>{{"gw.example", 3128}}));
  EXPECT_EQ(provider.GetGateways("wss://server:8443/", never),
            (std::vector<HostPort>{{"gws.example", 3129}}));
  ::setenv("no_proxy", "server", 1);
  EXPECT_EQ(provider.GetGateways("wss://server:8443/", never), std::vector<HostPort>{});

  ::setenv("https_proxy", "socks5://user:hunter2@s:1", 1);
  ::unsetenv("no_proxy");
  EXPECT_EQ(provider.GetGateways("wss://server/", never), std::vector<HostPort>{});
  EXPECT_TRUE(Logged("unusable gateway in https_proxy"));
  EXPECT_FALSE(Logged("hunter2"));
  EXPECT_THROW(provider.GetGateways("not a uri", never), std::invalid_argument);
  EXPECT_THROW(provider.GetGateways("server:81", never), std::invalid_argument);
}

TEST_F(GatewayProviderTest, ScriptAnswersThroughOneCallback) {
  TestHttpServer server({
      {"/p.pac",
       TestHttpServer::Ok("function FindProxyForURL(url, host) {\n"
                          "  if (host == 'direct.example') return 'DIRECT';\n"
                          "  return 'PROXY a.example:1; HTTPS tls:2; PROXY b.example:2; DIRECT';\n}")},
  });
  ::setenv("tarvex_proxy_pac_url", server.Url("/p.pac").c_str(), 1);
  ::setenv("https_proxy", "direct-gw:9", 1);
  IosGatewayProvider provider("test", Limits());
  EXPECT_EQ(Background(provider, "wss://server:8443/"),
            (std::vector<HostPort>{{"a.example", 1}, {"b.example", 2}, {"direct-gw", 9}, {"", 0}}))
      << "going without a gateway comes last";
  EXPECT_EQ(Background(provider, "ws://direct.example/"), (std::vector<HostPort>{{"", 0}}));
  EXPECT_EQ(server.Requests("/p.pac"), 2);
  EXPECT_TRUE(Logged("continues in the background"));
}

TEST_F(GatewayProviderTest, ScriptFailuresLeaveTheOtherGateways) {
  TestHttpServer server({
      {"/loops.pac", TestHttpServer::Ok("function FindProxyForURL(u, h) { for (;;) {} }")},
      {"/broken.pac", TestHttpServer::Ok("function FindProxyForURL(u, h) {")},
      {"/never-ends.pac", {"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\nfunction", true}},
  });
  struct Case {
    std::string path;
    std::string logged;
    IosGatewayProvider::Options options;
  };
  const std::vector<Case> cases = {
      {"/missing.pac", "answered 404 Not Found Here", Limits()},
      {"/loops.pac", "time limit", Limits(20s, 500ms)},
      {"/broken.pac", "does not parse", Limits()},
      {"/never-ends.pac", "could not be fetched", Limits(500ms)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    sink_->Clear();
    // A password in the script URL stays out of the log.
    std::string url = server.Url(c.path);
    url.insert(std::string("http://").size(), "user:hunter2@");
    ::setenv("tarvex_proxy_pac_url", url.c_str(), 1);
    ::setenv("http_proxy", "direct-gw:8", 1);
    IosGatewayProvider provider("test", c.options);
    EXPECT_EQ(Background(provider, "http://server/"), (std::vector<HostPort>{{"direct-gw", 8}}));
    ::unsetenv("http_proxy");
    EXPECT_EQ(Background(provider, "http://server/"), std::vector<HostPort>{});
    EXPECT_TRUE(Logged(c.logged));
    EXPECT_FALSE(Logged("hunter2"));
  }
}

TEST_F(GatewayProviderTest, ProviderGoneBeforeTheAnswerStillCallsBackOnce) {
  TestHttpServer server(
      {{"/loops.pac", TestHttpServer::Ok("function FindProxyForURL(u, h) { for (;;) {} }")}});
  ::setenv("tarvex_proxy_pac_url", server.Url("/loops.pac").c_str(), 1);
  std::atomic<int> calls{0};
  {
    IosGatewayProvider provider("test", Limits(20s, 500ms));
    EXPECT_FALSE(
        provider.GetGateways("http://server/", [&](IosGatewayProvider&, std::vector<HostPort> gateways) {
          EXPECT_TRUE(gateways.empty());
          ++calls;
        }));
  }
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(GatewayProviderTest, SettingsThatCannotBeReadEndTheBackgroundLookupWithACallback) {
  TestHttpServer server(
      {{"/p.pac", TestHttpServer::Ok("function FindProxyForURL(u, h) { return 'PROXY a:1'; }")}});
  int reads = 0;
  IosGatewayProvider::Options options = Limits();
  options.settings = [&] {
    // The first read decides on the background path; the second, inside the lookup, fails.
    if (++reads > 1) throw std::runtime_error("settings store unavailable");
    return platform::GatewaySettings::FromValues(std::nullopt, std::nullopt, std::nullopt,
                                                 server.Url("/p.pac"));
  };
  IosGatewayProvider provider("test", options);
  EXPECT_EQ(Background(provider, "http://server/"), std::vector<HostPort>{});
  EXPECT_TRUE(Logged("settings store unavailable"));
}

TEST(IosGatewayProviderTokenTest, TokenAndCache) {
  EXPECT_EQ(IosGatewayProvider::RandomToken(30).size(), 32u);
  EXPECT_EQ(IosGatewayProvider::RandomToken(0).size(), 0u);
  EXPECT_EQ(IosGatewayProvider::RandomToken(4).size(), 4u);
  EXPECT_NE(IosGatewayProvider::RandomToken(30), IosGatewayProvider::RandomToken(30));
  IosGatewayProvider provider("name");
  EXPECT_EQ(provider.Name(), "name");
  const std::string token = provider.GetToken();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(provider.GetToken(), token);

  GatewayTextCache& cache = provider.Cache();
  cache.Set("k", "v");
  EXPECT_EQ(cache.Get("k"), "v");
  cache.Set("k", std::nullopt);
  EXPECT_FALSE(cache.Get("k").has_value());
  cache.Set("a", "1");
  cache.Clear();
  EXPECT_FALSE(cache.Get("a").has_value());
}

}  // namespace
}  // namespace tarvex::foundation
