#include "platform/gateway/gateway_settings.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "foundation/testing/scoped_environment_variable.h"

namespace tarvex::platform {
namespace {

using foundation::ScopedEnvironmentVariable;

GatewayEntry Http(const char* host, int32_t port) {
  return {gateway_kind::kHttp, host, port, ""};
}
GatewayEntry Https(const char* host, int32_t port) {
  return {gateway_kind::kHttps, host, port, ""};
}
GatewayEntry Script(const char* url) {
  return {gateway_kind::kConfigurationScript, "", 0, url};
}

TEST(GatewaySettingsTest, GatewayValues) {
  struct Case {
    const char* value;
    std::optional<std::pair<std::string, int32_t>> expected;
  };
  const std::vector<Case> cases = {
      {"http://proxy.example:3128", std::make_pair("proxy.example", 3128)},
      {"HTTP://proxy.example:3128/", std::make_pair("proxy.example", 3128)},
      {"proxy.example", std::make_pair("proxy.example", 80)},
      {"  proxy:8080  ", std::make_pair("proxy", 8080)},
      {"http://user:secret@proxy:8080", std::make_pair("proxy", 8080)},
      {"http://us@er:se@cret@proxy:81/path", std::make_pair("proxy", 81)},
      {"[::1]:3128", std::make_pair("::1", 3128)},
      {"http://[fe80::1]", std::make_pair("fe80::1", 80)},
      {"10.0.0.1:1", std::make_pair("10.0.0.1", 1)},
      {"https://proxy:443", std::nullopt},
      {"socks5://proxy:1080", std::nullopt},
      {"proxy:0", std::nullopt},
      {"proxy:65536", std::nullopt},
      {"proxy:80a", std::nullopt},
      {"proxy:", std::make_pair("proxy", 80)},
      {":8080", std::nullopt},
      {"", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"::1", std::nullopt},
      {"pro xy:80", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const auto entry = GatewaySettings::ParseGatewayValue(c.value, gateway_kind::kHttp);
    if (!c.expected) {
      EXPECT_FALSE(entry.has_value());
      continue;
    }
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(entry->host, c.expected->first);
    EXPECT_EQ(entry->port, c.expected->second);
  }
}

TEST(GatewaySettingsTest, EntriesForEachScheme) {
  const auto settings = GatewaySettings::FromValues("http://h:1", "https://x:2", std::nullopt, std::nullopt);
  // The https value has an https scheme: a gateway reached over TLS is not usable, so it is a problem.
  EXPECT_EQ(settings.Problems(), std::vector<std::string>{"unusable gateway in https_proxy"});
  EXPECT_EQ(settings.EntriesFor("http://server/"), std::vector<GatewayEntry>{Http("h", 1)});
  EXPECT_TRUE(settings.EntriesFor("https://server/").empty());

  const auto both = GatewaySettings::FromValues("h:1", "s:2", std::nullopt, "http://127.0.0.1:9/p.pac");
  EXPECT_TRUE(both.Problems().empty());
  EXPECT_EQ(both.EntriesFor("http://server:81/x"),
            (std::vector<GatewayEntry>{Script("http://127.0.0.1:9/p.pac"), Http("h", 1)}));
  EXPECT_EQ(both.EntriesFor("https://server/"),
            (std::vector<GatewayEntry>{Script("http://127.0.0.1:9/p.pac"), Https("s", 2)}));
  EXPECT_EQ(both.EntriesFor("ftp://server/"), std::vector<GatewayEntry>{Script("http://127.0.0.1:9/p.pac")});
  for (const char* bad : {"", "server", "http://", "not a url"}) {
    EXPECT_THROW(both.EntriesFor(bad), std::invalid_argument) << bad;
  }
}

TEST(GatewaySettingsTest, NoProxyNamesHostsDomainsAndNetworks) {
  const auto settings = GatewaySettings::FromValues(
      "h:1", std::nullopt,
      "localhost, .corp.example,*.wild.example other.example,10.0.0.0/8,[::1],192.168.1.5", std::nullopt);
  const std::vector<std::pair<const char*, bool>> cases = {
      {"localhost", true},      {"LOCALHOST", true},      {"corp.example", true},  {"a.corp.example", true},
      {"acorp.example", false}, {"b.wild.example", true}, {"other.example", true}, {"x.other.example", true},
      {"10.1.2.3", true},       {"11.1.2.3", false},      {"::1", true},           {"::2", false},
      {"192.168.1.5", true},    {"192.168.1.50", false},  {"example", false},
  };
  for (const auto& [host, bypassed] : cases) EXPECT_EQ(settings.IsBypassed(host), bypassed) << host;
  EXPECT_TRUE(settings.EntriesFor("http://a.corp.example/").empty());
  EXPECT_TRUE(settings.EntriesFor("http://[::1]:8080/").empty());
  EXPECT_EQ(settings.EntriesFor("http://www.example/").size(), 1u);

  const auto all = GatewaySettings::FromValues("h:1", std::nullopt, "*", std::nullopt);
  EXPECT_TRUE(all.EntriesFor("http://anything/").empty());
  const auto badNetwork =
      GatewaySettings::FromValues("h:1", std::nullopt, "10.0.0.0/40,10.0.0.0/", std::nullopt);
  EXPECT_FALSE(badNetwork.IsBypassed("10.0.0.1"));
}

TEST(GatewaySettingsTest, ReadsTheEnvironment) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> variables;
    std::vector<GatewayEntry> http;
    std::vector<GatewayEntry> https;
  };
  const std::vector<Case> cases = {
      {"nothing set", {}, {}, {}},
      {"lower case", {{"http_proxy", "a:1"}, {"https_proxy", "b:2"}}, {Http("a", 1)}, {Https("b", 2)}},
      {"upper HTTP_PROXY is ignored", {{"HTTP_PROXY", "a:1"}}, {}, {}},
      {"upper forms of the others", {{"HTTPS_PROXY", "b:2"}, {"NO_PROXY", "server"}}, {}, {}},
      {"upper https used", {{"HTTPS_PROXY", "b:2"}}, {}, {Https("b", 2)}},
      {"lower wins", {{"https_proxy", "c:3"}, {"HTTPS_PROXY", "b:2"}}, {}, {Https("c", 3)}},
      {"no_proxy", {{"http_proxy", "a:1"}, {"no_proxy", ".other,server"}}, {}, {}},
      {"script",
       {{"tarvex_proxy_pac_url", "http://127.0.0.1/p"}},
       {Script("http://127.0.0.1/p")},
       {Script("http://127.0.0.1/p")}},
      {"upper script",
       {{"TARVEX_PROXY_PAC_URL", "http://127.0.0.1/q"}},
       {Script("http://127.0.0.1/q")},
       {Script("http://127.0.0.1/q")}},
      {"unusable script URL", {{"tarvex_proxy_pac_url", "file:///etc/p.pac"}}, {}, {}},
  };
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy",          "HTTPS_PROXY",
                         "no_proxy",   "NO_PROXY",   "tarvex_proxy_pac_url", "TARVEX_PROXY_PAC_URL"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<ScopedEnvironmentVariable>> scoped;
    for (const char* name : names)
      scoped.push_back(std::make_unique<ScopedEnvironmentVariable>(name, nullptr));
    for (const auto& [name, value] : c.variables)
      scoped.push_back(std::make_unique<ScopedEnvironmentVariable>(name, value));
    const auto settings = GatewaySettings::FromEnvironment();
    EXPECT_EQ(settings.EntriesFor("http://server/"), c.http);
    EXPECT_EQ(settings.EntriesFor("https://server/"), c.https);
  }
}

TEST(GatewaySettingsTest, ProblemsNeverCarryCredentials) {
  const auto settings =
      GatewaySettings::FromValues("socks5://user:hunter2@proxy:1080", std::nullopt, std::nullopt, "nonsense");
  ASSERT_EQ(settings.Problems().size(), 2u);
  for (const std::string& problem : settings.Problems())
    EXPECT_EQ(problem.find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace tarvex::platform
