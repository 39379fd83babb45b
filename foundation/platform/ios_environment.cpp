/*
 * Brings a process up in a fixed order: configuration store, system-log sink, storage folder, file
 * log, version, and last the log settings, which rely on the earlier steps. Until then, start-up
 * lines go straight to the sink through Direct. Values that belong to the whole process live in
 * one ProcessValues, which the static accessors reach, while the sinks, the folder and the
 * observer token belong to the object. The bundle supplies the version and the settings record,
 * and an observed notification is passed on to the subscribers of Notified.
 */
#include "foundation/platform/ios_environment.h"

#include "foundation/platform/file_log.h"

#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "foundation/config/config.h"
#include "foundation/config/ios_config_store.h"
#include "foundation/config/log_settings.h"
#include "foundation/logging/log.h"
#include "foundation/logging/log_component.h"
#include "platform/appgroup/app_group_container.h"
#include "platform/appgroup/app_group_defaults.h"
#include "platform/gateway/configuration_script_fetcher.h"

namespace tarvex::foundation {
namespace {

// State shared by every environment in the process. The mutex guards all fields except the atomic
// flag; the version starts at 10.3.0 so that readers get a usable value before Initialize.
struct ProcessValues {
  std::mutex mutex;
  std::shared_ptr<ConfigStore> store;
  foundation::Version version{10, 3, 0, std::nullopt};
  int32_t securityProtocols = 0;
  std::atomic<bool> observerRegistered{false};
  IosEnvironment::FileLogFactory fileLogFactory;
  IosEnvironment::PendingStartRequestProvider pendingStartRequest;
};

ProcessValues& Values() {
  // Built on first use, so callers do not depend on the order in which static objects are
  // initialised.
  static ProcessValues values;
  return values;
}

const LogComponent& Component() {
  static const LogComponent component(IosEnvironment::kLogComponentName);
  return component;
}

std::optional<std::filesystem::path> AbsoluteVariable(const char* name, const char* suffix = nullptr) {
  const char* value = std::getenv(name);
  // A relative value counts as unset, because it would depend on the working directory. With
  // HOME=/home/u and the suffix .config the result is /home/u/.config.
  if (value == nullptr || value[0] != '/') return std::nullopt;
  std::filesystem::path path(value);
  if (suffix) path /= suffix;
  return path;
}

// Writes straight to the system-log sink: these lines come before the log level is loaded.
template <class... A>
void Direct(LogSink& sink, int level, std::string_view format, const A&... args) {
  // The extra empty argument keeps the array from having zero length when there are no arguments;
  // the view below leaves it out.
  const LogArgument packed[] = {LogArgument(args)..., LogArgument()};
  const LogArguments view(packed, sizeof...(A));
  const int32_t thread = Log::CurrentThreadId();
  // A failing sink must not stop start-up, so whatever it throws is dropped here.
  try {
    if (level == 1) sink.Error(IosEnvironment::kLogComponentName, thread, format, view);
    if (level == 2) sink.Warning(IosEnvironment::kLogComponentName, thread, format, view);
    if (level == 3) sink.Info(IosEnvironment::kLogComponentName, thread, format, view);
  } catch (...) {
  }
}

// Strings are taken as they are, since dump would put quotes around them. A null gives empty text,
// and other values their JSON form, so the number 7 becomes "7".
std::string TextForm(const nlohmann::json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

}  // namespace

// options_ is declared before notifications_ and so is initialised first; the reference can
// therefore be chosen from it. A centre passed in must outlive this object.
IosEnvironment::IosEnvironment(Options options)
    : options_(std::move(options)),
      notifications_(options_.notifications ? *options_.notifications
                                            : platform::NotificationCenter::Default()) {}

IosEnvironment::~IosEnvironment() {
  // A token other than 0 means that this object holds the observer. Its callback captures this, so
  // it has to go before the object does.
  if (observerToken_ != 0) {
    notifications_.RemoveObserver(observerToken_);
    Values().observerRegistered.store(false);
  }
}

std::optional<std::filesystem::path> IosEnvironment::ApplicationDataFolder() {
  if (auto folder = AbsoluteVariable("XDG_CONFIG_HOME")) return folder;
  return AbsoluteVariable("HOME", ".config");
}

void IosEnvironment::Initialize(bool firstLogSet) {
  ProcessValues& values = Values();
  const std::optional<std::filesystem::path> container = platform::AppGroupContainer::Locate(kAppGroupId);
  const std::optional<std::filesystem::path> applicationData = ApplicationDataFolder();

  // 1. The configuration store over the app group's key/value store. Without a container it lives in the
  // application-data folder, so the process still keeps its settings.
  std::optional<std::filesystem::path> storeFolder = container;
  if (!storeFolder && applicationData) storeFolder = *applicationData / kAppGroupId;
  // The one missing folder that ends start-up: without a store there is nowhere to read settings
  // from.
  if (!storeFolder) throw std::runtime_error("no folder for the configuration store");
  auto store = std::make_shared<IosConfigStore>(platform::AppGroupDefaults::Open(*storeFolder, kAppGroupId));
  Config::SetStore(store);
  {
    std::lock_guard lock(values.mutex);
    values.store = store;
  }

  // 2. The system-log sink.
  systemLogSink_ = std::make_shared<IosLogSink>(options_.systemLog);

  // 3, 4. The storage folder in the container, else in the application-data folder.
  std::filesystem::path root;
  if (container && !container->empty()) {
    root = *container;
  } else {
    Direct(*systemLogSink_, 2, "No app group container; using the application-data folder");
    if (applicationData) root = *applicationData;
  }
  // An empty root has to stay empty: appending the name would give the relative path "Tarvex" and
  // put the logs in the working directory.
  storageFolder_ = root.empty() ? std::filesystem::path() : root / kStorageFolderName;

  if (storageFolder_.empty()) {
    // 5. Nowhere to keep log files: the system log only.
    Direct(*systemLogSink_, 1, "No storage folder; logging to the system log only");
  } else {
    // 6. The folder holds the log files, so only this user may read it. A folder that cannot be made is
    // no usable folder: logged, and the system log serves alone.
    try {
      platform::AppGroupContainer::EnsurePrivateFolder(storageFolder_);
    } catch (const std::system_error& e) {
      Direct(*systemLogSink_, 1, "Storage folder unusable: {0}", e.what());
      // Clearing the path sends the check below into the branch that installs the system log
      // alone.
      storageFolder_.clear();
    }
  }
  if (storageFolder_.empty()) {
    Log::SetSink(systemLogSink_);
  } else {
    Direct(*systemLogSink_, 3, "Environment ({0}) in {1}", firstLogSet, storageFolder_.string());

    // 7. The file log writer, with the system-log sink downstream.
    FileLogFactory factory;
    {
      std::lock_guard lock(values.mutex);
      // Copied under the lock but called after it is released, so a factory may use the static
      // accessors without blocking on the same mutex.
      factory = values.fileLogFactory;
    }
    if (factory) {
      FileLogRequest request;
      request.ownName = firstLogSet ? kFirstLogName : kSecondLogName;
      // The second log names the first as its companion; the first log has none.
      if (!firstLogSet) request.companionName = kFirstLogName;
      request.folder = storageFolder_;
      request.downstream = systemLogSink_;
      fileLogSink_ = factory(request);
      if (fileLogSink_) Log::SetSink(fileLogSink_);
    } else {
      Log::SetSink(systemLogSink_);
    }
  }

  // 10. The lowest TLS version of the configuration-script downloads.
  platform::ConfigurationScriptFetcher::SetSecurityProtocols(kSecurityProtocols);

  // 12. The application version; a bad or missing text never stops start-up.
  foundation::Version version{10, 3, 0, std::nullopt};
  // The assignment happens only when parsing succeeds, so after an exception version still holds
  // 10.3.0.
  try {
    version = ParseVersion();
  } catch (const std::exception& e) {
    Direct(*systemLogSink_, 2, "Application version unreadable ({0}); using {1}", e.what(),
           version.ToString());
  }
  {
    std::lock_guard lock(values.mutex);
    values.securityProtocols = kSecurityProtocols;
    values.version = version;
  }

  // The store, the sinks and the file log are in place: the log level and categories can be applied.
  LogSettings::Load();
}

std::optional<std::string> IosEnvironment::OsVersionText() const {
  const platform::BundleInfo& bundle = options_.bundle ? *options_.bundle : platform::BundleInfo::Main();
  const auto value = bundle.ObjectForKey(kVersionKey);
  // A null entry counts as missing, while an empty string is returned as text.
  if (!value || value->is_null()) return std::nullopt;
  return TextForm(*value);
}

foundation::Version IosEnvironment::ParseVersion() const {
  const std::optional<std::string> text = OsVersionText();
  if (!text) throw std::invalid_argument("the bundle has no version");
  std::vector<std::string_view> parts;
  // The parts are views into text, which must stay alive and unchanged until they are parsed.
  std::string_view rest = *text;
  for (;;) {
    const size_t dot = rest.find('.');
    // Without a further dot, substr runs to the end and gives the last part. "4.2.7" yields "4",
    // "2" and "7"; empty text yields one empty part.
    parts.push_back(rest.substr(0, dot));
    if (dot == std::string_view::npos) break;
    rest.remove_prefix(dot + 1);
  }
  // The count is checked before the numbers, so "7" or "1.2.3.4.5" gives 10.3.0 and does not
  // throw.
  if (parts.size() < 2 || parts.size() > 4) return foundation::Version{10, 3, 0, std::nullopt};
  foundation::Version version;
  version.major = foundation::Version::ParsePart(parts[0]);
  version.minor = foundation::Version::ParsePart(parts[1]);
  // "4.2" becomes 4.2.0; a revision is set only when there are four parts.
  version.build = parts.size() >= 3 ? foundation::Version::ParsePart(parts[2]) : 0;
  if (parts.size() == 4) version.revision = foundation::Version::ParsePart(parts[3]);
  return version;
}

std::optional<BundleSettings> IosEnvironment::LogEnvironment() const {
  const platform::BundleInfo& bundle = options_.bundle ? *options_.bundle : platform::BundleInfo::Main();
  const auto settings = bundle.ObjectForKey(kSettingsKey);
  if (!settings || !settings->is_object()) return std::nullopt;
  BundleSettings record;
  // Tells a bundle with at least one usable entry from one with none, which the record's values
  // alone would not show.
  bool taken = false;
  const auto text = [&](const char* key, void (BundleSettings::*set)(std::optional<std::string>)) {
    const auto it = settings->find(key);
    if (it == settings->end()) return;
    std::string value = TextForm(*it);
    // Null and empty texts count as absent, so they do not make the record worth returning.
    if (value.empty()) return;
    (record.*set)(std::move(value));
    taken = true;
  };
  // Numbers and booleans both count: the information file's flags are numbers in spirit.
  const auto flag = [&](const char* key, void (BundleSettings::*set)(bool)) {
    const auto it = settings->find(key);
    // A flag given as text, such as "1", is skipped.
    if (it == settings->end() || !(it->is_number() || it->is_boolean())) return;
    (record.*set)(it->is_boolean() ? it->get<bool>() : it->get<double>() != 0);
    // A flag that is present but false still counts: 0 is stored as false, and the record is
    // returned.
    taken = true;
  };
  text(kFirstUrlKey, &BundleSettings::SetFirstUrl);
  text(kSecondUrlKey, &BundleSettings::SetSecondUrl);
  flag(kFirstFlagKey, &BundleSettings::SetFirstFlag);
  flag(kSecondFlagKey, &BundleSettings::SetSecondFlag);
  if (!taken) return std::nullopt;

  constexpr LogCategory kHost = 0x200000;
  const std::string firstUrl = record.FirstUrl().value_or("");
  const std::string secondUrl = record.SecondUrl().value_or("");
  Component().Trace(kHost, "Bundle first URL: {0}", firstUrl);
  Component().Trace(kHost, "Bundle second URL: {0}", secondUrl);
  Component().Trace(kHost, "Bundle setting {0} = {1}", kFirstFlagKey, record.FirstFlag());
  Component().Trace(kHost, "Bundle setting {0} = {1}", kSecondFlagKey, record.SecondFlag());
  return record;
}

void IosEnvironment::StartObserving() {
  ProcessValues& values = Values();
  // The exchange tests and sets in one step, so of several environments or threads only one
  // registers. The others return with their token still 0.
  if (values.observerRegistered.exchange(true)) return;
  observerToken_ = notifications_.AddObserver(
      kObservedNotification,
      [this](std::string_view, const std::shared_ptr<void>& object) { OnNotification(object); });
}

void IosEnvironment::StopObserving() {
  ProcessValues& values = Values();
  if (!values.observerRegistered.exchange(false)) return;
  if (observerToken_ != 0) notifications_.RemoveObserver(observerToken_);
  // With the token at 0 the destructor neither removes the observer again nor resets the shared
  // flag.
  observerToken_ = 0;
}

void IosEnvironment::OnNotification(const std::shared_ptr<void>& object) {
  // Stored before the event is raised, so a handler that calls LastNotification gets this object.
  // The atomic store pairs with the atomic load there.
  std::atomic_store(&lastNotification_, object);
  Notified.Raise(*this);
}

std::shared_ptr<ConfigStore> IosEnvironment::AppGroupStore() {
  std::lock_guard lock(Values().mutex);
  return Values().store;
}

foundation::Version IosEnvironment::Version() {
  std::lock_guard lock(Values().mutex);
  return Values().version;
}

int32_t IosEnvironment::SecurityProtocols() {
  std::lock_guard lock(Values().mutex);
  return Values().securityProtocols;
}

bool IosEnvironment::ObserverRegistered() {
  return Values().observerRegistered.load();
}
void IosEnvironment::SetObserverRegistered(bool registered) {
  Values().observerRegistered.store(registered);
}

// Initialize reads the factory once, so it has to be set before that call to have an effect.
void IosEnvironment::SetFileLogFactory(FileLogFactory factory) {
  std::lock_guard lock(Values().mutex);
  Values().fileLogFactory = std::move(factory);
}

int64_t IosEnvironment::LogSize() const {
  // The cast gives null both when there is no file log and when the installed one does not
  // implement FileLog, so one test covers both cases.
  const auto log = std::dynamic_pointer_cast<FileLog>(fileLogSink_);
  return log ? log->LogSize() : 0;
}

void IosEnvironment::ClearLog() {
  if (const auto log = std::dynamic_pointer_cast<FileLog>(fileLogSink_)) log->ClearLog();
}

std::optional<std::string> IosEnvironment::ExportLog() {
  const auto log = std::dynamic_pointer_cast<FileLog>(fileLogSink_);
  return log ? log->ExportLog() : std::nullopt;
}

void IosEnvironment::SetPendingStartRequestProvider(PendingStartRequestProvider provider) {
  std::lock_guard lock(Values().mutex);
  Values().pendingStartRequest = std::move(provider);
}

std::shared_ptr<BundleSettings> IosEnvironment::PendingStartRequest() {
  PendingStartRequestProvider provider;
  {
    std::lock_guard lock(Values().mutex);
    // Copied out so that the provider runs without the lock and may itself call the static
    // accessors.
    provider = Values().pendingStartRequest;
  }
  return provider ? provider() : nullptr;
}

}  // namespace tarvex::foundation
