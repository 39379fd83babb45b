#include "foundation/platform/ios_gateway_provider.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "foundation/logging/log_component.h"
#include "foundation/common/absolute_uri.h"
#include "platform/gateway/gateway_error.h"
#include "platform/gateway/script_result_parser.h"

namespace tarvex::foundation {
namespace {

const LogComponent& Component() {
  static const LogComponent component("QvnConfig_IOS");
  return component;
}

// The URL without user information, for log lines: a script URL may carry a password.
std::string Redacted(std::string_view url) {
  auto uri = AbsoluteUri::TryParse(url);
  if (!uri) return "(unreadable URL)";
  if (uri->UserInfo().empty()) return uri->ToString();
  std::string text = uri->Scheme() + "://" + uri->Host();
  if (uri->ExplicitPort()) text += ":" + std::to_string(*uri->ExplicitPort());
  return text + uri->Path();
}

std::vector<HostPort> Endpoints(const std::vector<platform::GatewayEntry>& entries) {
  std::vector<HostPort> endpoints;
  bool direct = false;
  for (const platform::GatewayEntry& entry : entries) {
    if (entry.kind == platform::gateway_kind::kHttp || entry.kind == platform::gateway_kind::kHttps) {
      endpoints.push_back(HostPort{entry.host, entry.port});
    }
    direct = direct || entry.kind == platform::gateway_kind::kDirect;
  }
  // Going without a gateway is the fallback once every gateway has failed.
  if (direct) endpoints.push_back(HostPort{});
  return endpoints;
}

}  // namespace

IosGatewayProvider::IosGatewayProvider(std::string name, Options options)
    : name_(std::move(name)),
      options_(std::move(options)),
      fetcher_(options_.fetch),
      evaluator_(options_.evaluate) {}

IosGatewayProvider::~IosGatewayProvider() {
  std::vector<Lookup> lookups;
  {
    std::lock_guard lock(lookupsMutex_);
    lookups.swap(lookups_);
  }
  for (Lookup& lookup : lookups) {
    if (lookup.thread.get_id() == std::this_thread::get_id()) {
      lookup.thread.detach();
    } else {
      lookup.thread.join();
    }
  }
}

const LogSource& IosGatewayProvider::Logger() {
  std::call_once(loggerOnce_, [this] { logger_.emplace(LogSource::For(Component(), this)); });
  return *logger_;
}

std::string IosGatewayProvider::LookupUri(std::string_view serverUri) {
  const AbsoluteUri uri = AbsoluteUri::Parse(serverUri);
  if (uri.Scheme() != "ws" && uri.Scheme() != "wss") return std::string(serverUri);
  std::string text = (uri.Scheme() == "ws" ? "http://" : "https://") + uri.Host();
  if (uri.ExplicitPort()) text += ":" + std::to_string(*uri.ExplicitPort());
  return text + "/";
}

std::optional<std::vector<HostPort>> IosGatewayProvider::GetGateways(std::string_view serverUri,
                                                                     Callback callback) {
  const std::string lookupUri = LookupUri(serverUri);
  const platform::GatewaySettings settings = options_.settings();
  const std::vector<platform::GatewayEntry> entries = settings.EntriesFor(lookupUri);
  bool script = false;
  for (const auto& entry : entries)
    script = script || entry.kind == platform::gateway_kind::kConfigurationScript;
  if (!script) return Endpoints(Collect(lookupUri));

  Logger().Info("Gateway lookup for {0} continues in the background", Redacted(lookupUri));
  ReapFinishedLookups();
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(lookupsMutex_);
  lookups_.push_back(Lookup{std::thread([this, lookupUri, callback = std::move(callback), done] {
                              Logger().Debug("Background gateway lookup for {0} starts", Redacted(lookupUri));
                              std::vector<HostPort> endpoints;
                              try {
                                endpoints = Endpoints(Collect(lookupUri));
                              } catch (const std::exception& e) {
                                Logger().Warning("Gateway lookup for {0} failed: {1}", Redacted(lookupUri),
                                                 e.what());
                              }
                              Logger().Debug("Background gateway lookup for {0} found {1} gateways",
                                             Redacted(lookupUri), endpoints.size());
                              try {
                                if (callback) callback(*this, std::move(endpoints));
                              } catch (const std::exception& e) {
                                Logger().Exception(e);
                              } catch (...) {
                              }
                              done->store(true);
                            }),
                            done});
  return std::nullopt;
}

void IosGatewayProvider::ReapFinishedLookups() {
  std::vector<Lookup> finished;
  {
    std::lock_guard lock(lookupsMutex_);
    for (auto it = lookups_.begin(); it != lookups_.end();) {
      if (it->done->load()) {
        finished.push_back(std::move(*it));
        it = lookups_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (Lookup& lookup : finished) lookup.thread.join();
}

std::vector<platform::GatewayEntry> IosGatewayProvider::Collect(const std::string& lookupUri) {
  std::vector<platform::GatewayEntry> collected;
  const platform::GatewaySettings settings = options_.settings();
  for (const std::string& problem : settings.Problems()) Logger().Warning("Gateway settings: {0}", problem);
  const AbsoluteUri uri = AbsoluteUri::Parse(lookupUri);
  for (const platform::GatewayEntry& entry : settings.EntriesFor(lookupUri)) {
    if (entry.kind == platform::gateway_kind::kHttp || entry.kind == platform::gateway_kind::kHttps) {
      collected.push_back(entry);
      continue;
    }
    if (entry.kind != platform::gateway_kind::kConfigurationScript) continue;
    const std::string script = FetchScript(entry.scriptUrl);
    if (script.empty()) continue;
    try {
      const std::string answer = evaluator_.Evaluate(script, lookupUri, uri.HostName());
      for (auto& found : platform::ScriptResultParser::Parse(answer, uri.Scheme()))
        collected.push_back(found);
    } catch (const platform::GatewayError& e) {
      Logger().Warning("Configuration script {0} failed: {1}", Redacted(entry.scriptUrl), e.what());
    }
  }
  return collected;
}

std::string IosGatewayProvider::FetchScript(const std::string& url) {
  try {
    platform::ConfigurationScriptFetcher::Response response = fetcher_.Fetch(url);
    if (response.status == 200) return std::move(response.body);
    Logger().Warning("Configuration script {0} answered {1} {2}", Redacted(url), response.status,
                     response.reason);
  } catch (const platform::GatewayError& e) {
    Logger().Warning("Configuration script {0} could not be fetched: {1}", Redacted(url), e.what());
  }
  return {};
}

std::string IosGatewayProvider::GetToken() {
  std::lock_guard lock(mutex_);
  if (token_.empty()) token_ = RandomToken(30);
  return token_;
}

std::string IosGatewayProvider::RandomToken(int32_t length) {
  if (length < 0) throw std::invalid_argument("negative token length");
  const size_t bytes = static_cast<size_t>((static_cast<int64_t>(length) + 3) / 4 * 3);
  std::vector<unsigned char> random(bytes);
  if (bytes > 0 && RAND_bytes(random.data(), static_cast<int>(bytes)) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  std::string text(bytes / 3 * 4 + 1, '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), random.data(), static_cast<int>(bytes));
  text.resize(static_cast<size_t>(written));
  return text;
}

}  // namespace tarvex::foundation
