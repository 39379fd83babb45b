#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex::platform {

// Evaluates a downloaded configuration script for a URL. The script is code from the network, so it never
// runs in this process: a helper program (tarvex-pac-eval, over pacparser) runs it in a child process with
// no environment, no inherited descriptors, resource limits, and this object's time limit, after which the
// child is killed. The script and the answer are size-capped.
//
// Thread-safe: every call runs its own child.
class ConfigurationScriptEvaluator {
 public:
  static constexpr const char* kHelperName = "tarvex-pac-eval";

  struct Options {
    // The helper program; empty: the one beside the running executable (none there: Evaluate fails).
    std::string helperPath;
    std::chrono::milliseconds timeLimit{5000};
    size_t maxScriptBytes = 1 << 20;
    size_t maxResultBytes = 64 * 1024;
  };

  ConfigurationScriptEvaluator() : ConfigurationScriptEvaluator(Options{}) {}
  explicit ConfigurationScriptEvaluator(Options options);

  // The script's answer for the URL and its host (the text of FindProxyForURL). Throws GatewayError when the
  // script is too large, does not parse, fails or answers nothing, runs past the time limit, answers too
  // much, or the helper cannot be started.
  std::string Evaluate(std::string_view script, std::string_view url, std::string_view host) const;

  const std::string& HelperPath() const { return helperPath_; }

 private:
  Options options_;
  std::string helperPath_;
};

}  // namespace tarvex::platform
