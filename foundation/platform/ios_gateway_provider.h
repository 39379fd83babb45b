#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "foundation/logging/log_source.h"
#include "foundation/platform/gateway_text_cache.h"
#include "foundation/shared/host_port.h"
#include "platform/gateway/configuration_script_evaluator.h"
#include "platform/gateway/configuration_script_fetcher.h"
#include "platform/gateway/gateway_entry.h"
#include "platform/gateway/gateway_settings.h"

namespace tarvex::foundation {

// Tells a connecting component which HTTP gateways the system's gateway settings prescribe for a server
// URI. Without a configuration script the answer comes at once; with one, the script is downloaded and
// evaluated (in a child process, see ConfigurationScriptEvaluator) on a thread of the provider's own and the
// answer comes through the callback, exactly once, on that thread. A failure while reading the settings,
// downloading or evaluating a script is logged, and the callback then gets the gateways collected so far
// (possibly none). Where a script answers DIRECT, the list ends with one entry with an empty host: after
// every gateway has failed, the connection goes without one. Also keeps a text cache and a random token for its users.
class IosGatewayProvider {
 public:
  using Callback = std::function<void(IosGatewayProvider& provider, std::vector<HostPort> gateways)>;

  struct Options {
    std::function<platform::GatewaySettings()> settings = [] {
      return platform::GatewaySettings::FromEnvironment();
    };
    platform::ConfigurationScriptFetcher::Options fetch;
    platform::ConfigurationScriptEvaluator::Options evaluate;
  };

  explicit IosGatewayProvider(std::string name) : IosGatewayProvider(std::move(name), Options{}) {}
  IosGatewayProvider(std::string name, Options options);
  // Waits for lookups still running; each is bounded by the download and evaluation time limits. Must not
  // run on a lookup's own thread (from inside a callback).
  ~IosGatewayProvider();
  IosGatewayProvider(const IosGatewayProvider&) = delete;
  IosGatewayProvider& operator=(const IosGatewayProvider&) = delete;

  // The gateways for the URI when no script is involved (ws and wss are looked up as http and https with
  // the same host and port); none when the lookup goes on in the background and will end with one callback.
  // Throws UriFormatError or std::invalid_argument for a URI that is not absolute with a host.
  std::optional<std::vector<HostPort>> GetGateways(std::string_view serverUri, Callback callback);

  // A random token, made on the first call and the same for the life of the provider.
  std::string GetToken();
  // ceil(length / 4) * 3 random bytes as standard Base64 (32 characters for 30).
  static std::string RandomToken(int32_t length);

  // The URI the settings are asked about: ws becomes http, wss becomes https (same host and port).
  static std::string LookupUri(std::string_view serverUri);

  GatewayTextCache& Cache() { return cache_; }
  const std::string& Name() const { return name_; }

 private:
  struct Lookup {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  std::vector<platform::GatewayEntry> Collect(const std::string& lookupUri);
  std::string FetchScript(const std::string& url);
  const LogSource& Logger();
  void ReapFinishedLookups();

  GatewayTextCache cache_;
  std::string name_;
  std::string token_;
  std::mutex mutex_;
  Options options_;
  platform::ConfigurationScriptFetcher fetcher_;
  platform::ConfigurationScriptEvaluator evaluator_;
  std::once_flag loggerOnce_;
  std::optional<LogSource> logger_;
  std::mutex lookupsMutex_;
  std::vector<Lookup> lookups_;
};

}  // namespace tarvex::foundation
