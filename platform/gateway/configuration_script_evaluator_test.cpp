/*
 * Runs real scripts through the real helper and checks the answers, the failures, the time limit
 * and the size caps. Apart from the case with a bad path, the helper path is left empty, so the
 * helper must lie beside the test executable.
 */
#include "platform/gateway/configuration_script_evaluator.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/gateway/gateway_error.h"

namespace tarvex::platform {
namespace {

using namespace std::chrono_literals;

// The answer cap is lowered to 4096 bytes, so an oversized answer trips it early; the limit is a
// parameter for the test that has to run into it.
ConfigurationScriptEvaluator Evaluator(std::chrono::milliseconds limit = 5000ms) {
  ConfigurationScriptEvaluator::Options options;
  options.timeLimit = limit;
  options.maxResultBytes = 4096;
  return ConfigurationScriptEvaluator(options);
}

// Every case gets the same URL and host. In the second, server.example does not match the corp
// pattern and the URL's first five characters are "https", so port 443 is expected.
TEST(ConfigurationScriptEvaluatorTest, AnswersOfScripts) {
  struct Case {
    const char* name;
    std::string script;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fixed answer", "function FindProxyForURL(url, host) { return 'PROXY a:1; DIRECT'; }",
       "PROXY a:1; DIRECT"},
      {"by host",
       "function FindProxyForURL(url, host) {\n"
       "  if (shExpMatch(host, '*.corp.example')) return 'DIRECT';\n"
       "  return 'PROXY gw:' + (url.substring(0, 5) == 'https' ? '443' : '80');\n}",
       "PROXY gw:443"},
      {"url arrives whole", "function FindProxyForURL(url, host) { return 'PROXY ' + host + ':7;' + url; }",
       "PROXY server.example:7;https://server.example:8443/"},
  };
  const auto evaluator = Evaluator();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(evaluator.Evaluate(c.script, "https://server.example:8443/", "server.example"), c.expected);
  }
}

// Each kind of bad script must surface as a GatewayError. The zero byte is appended as a counted
// string, since a plain literal would lose it, and the doubling loop ends at 131072 characters,
// far over the 4096-byte cap.
TEST(ConfigurationScriptEvaluatorTest, BadScriptsFailWithoutHarm) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"syntax error", "function FindProxyForURL(url, host) { return 'PROXY a:1'; "},
      {"no function", "var x = 1;"},
      {"throws", "function FindProxyForURL(url, host) { throw 'no'; }"},
      {"empty script", ""},
      {"zero byte inside",
       std::string("function FindProxyForURL(u,h){return 'DIRECT';}") + std::string(1, '\0')},
      {"answer too large",
       "function FindProxyForURL(u, h) { var s = 'x'; while (s.length < 100000) s += s; return s; }"},
  };
  const auto evaluator = Evaluator();
  for (const auto& [name, script] : cases) {
    // The case name is streamed because the line number is the same for each script.
    EXPECT_THROW(evaluator.Evaluate(script, "http://a/", "a"), GatewayError) << name;
  }
}

TEST(ConfigurationScriptEvaluatorTest, ScriptThatNeverEndsIsKilledAtTheLimit) {
  const auto evaluator = Evaluator(300ms);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(evaluator.Evaluate("function FindProxyForURL(u, h) { for (;;) {} }", "http://a/", "a"),
               GatewayError);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the limit ended the call and not an early failure of the helper,
  // which would throw the same type.
  EXPECT_GE(elapsed, 300ms);
  // Killed, not waited for: well before the helper's own CPU backstop.
  EXPECT_LT(elapsed, 10s);
  // Nothing is left behind: the next evaluation works as before (with room for a slow start under load).
  EXPECT_EQ(Evaluator().Evaluate("function FindProxyForURL(u, h) { return 'DIRECT'; }", "http://a/", "a"),
            "DIRECT");
}

TEST(ConfigurationScriptEvaluatorTest, SizeCapAndMissingHelper) {
  ConfigurationScriptEvaluator::Options options;
  options.maxScriptBytes = 64;
  const ConfigurationScriptEvaluator small(options);
  EXPECT_THROW(small.Evaluate(std::string(65, ' '), "http://a/", "a"), GatewayError);

  options.helperPath = "/nonexistent/tarvex-pac-eval";
  // The options still hold the 64-byte cap, but this script has 47 bytes, so the failure comes
  // from the helper path. A given path is not checked in the constructor, only when Evaluate tries
  // to start it.
  const ConfigurationScriptEvaluator missing(options);
  EXPECT_THROW(missing.Evaluate("function FindProxyForURL(u,h){return 'DIRECT';}", "http://a/", "a"),
               GatewayError);
}

TEST(ConfigurationScriptEvaluatorTest, HelperCapsTheScriptItself) {
  // The parent's cap is raised past the helper's own 1 MiB; the helper still refuses the script.
  ConfigurationScriptEvaluator::Options options;
  options.maxScriptBytes = 4 << 20;
  const ConfigurationScriptEvaluator evaluator(options);
  std::string script = "function FindProxyForURL(u, h) { return 'DIRECT'; }\n";
  // Trailing blanks leave the script valid, so its size, just over 1 MiB and well under the raised
  // 4 MiB, is the one reason to refuse it.
  script.append((1 << 20) + 10, ' ');
  EXPECT_THROW(evaluator.Evaluate(script, "http://a/", "a"), GatewayError);
}

}  // namespace
}  // namespace tarvex::platform
