#pragma once

#include <any>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/common/event.h"
#include "foundation/config/config_store.h"
#include "foundation/logging/log_sink.h"
#include "foundation/platform/ios_log_sink.h"
#include "foundation/platform/version.h"
#include "foundation/shared/bundle_settings.h"
#include "platform/bundle/bundle_info.h"
#include "platform/notifications/notification_center.h"
#include "platform/systemlog/system_log.h"

namespace tarvex::foundation {

// Prepares a process of the app or of the upload extension before the host stack runs: installs the
// configuration store over the app group's key/value store, routes the log to the system log (and to the
// file log once one is plugged in), applies the process-wide settings, reads the application version and
// loads the log settings. Both executables create one and call Initialize once, early, on the starting
// thread. It also relays one in-process notification as the Notified event.
class IosEnvironment {
 public:
  static constexpr const char* kAppGroupId = "group.tarvex.ios";
  static constexpr const char* kStorageFolderName = "Tarvex";
  static constexpr const char* kFirstLogName = "TarvexRemote";
  static constexpr const char* kSecondLogName = "Tarvex";
  static constexpr const char* kVersionKey = "ShortVersion";
  static constexpr const char* kSettingsKey = "TarvexSettings";
  static constexpr const char* kFirstUrlKey = "FirstUrl";
  static constexpr const char* kSecondUrlKey = "SecondUrl";
  static constexpr const char* kFirstFlagKey = "FirstFlag";
  static constexpr const char* kSecondFlagKey = "SecondFlag";
  static constexpr const char* kObservedNotification = "tarvex.environment.changed";
  static constexpr const char* kLogComponentName = "Tarvex.iOS.Common";
  // The platform's protocol-version flags for TLS 1.2: the lowest version of the HTTP client that fetches
  // configuration scripts.
  static constexpr int32_t kSecurityProtocols = 3072;
  static constexpr int32_t kFileLogBufferBytes = 0x4000;
  static constexpr int32_t kFileLogFileBytes = 0x100000;
  static constexpr int32_t kFileLogTotalBytes = 0x2800000;

  // What the file log writer is started with. `ownName` is the first log name when Initialize gets true,
  // else the second, with the first as `companionName`.
  struct FileLogRequest {
    std::string ownName;
    std::optional<std::string> companionName;
    std::filesystem::path folder;
    int32_t bufferBytes = kFileLogBufferBytes;
    int32_t fileBytes = kFileLogFileBytes;
    int32_t totalBytes = kFileLogTotalBytes;
    std::shared_ptr<LogSink> downstream;
  };
  // Starts the process's file log writer and answers the sink to install, or none when it declines.
  using FileLogFactory = std::function<std::shared_ptr<LogSink>(const FileLogRequest& request)>;

  struct Options {
    // Defaults: a system log over the journald socket, the running executable's bundle information, the
    // default notification centre.
    std::shared_ptr<platform::SystemLog> systemLog;
    std::optional<platform::BundleInfo> bundle;
    platform::NotificationCenter* notifications = nullptr;
  };

  IosEnvironment() : IosEnvironment(Options{}) {}
  explicit IosEnvironment(Options options);
  ~IosEnvironment();
  IosEnvironment(const IosEnvironment&) = delete;
  IosEnvironment& operator=(const IosEnvironment&) = delete;

  // The start-up sequence. Throws when the configuration store cannot be opened at all; a missing
  // container, storage folder, file log or version is logged and worked around.
  void Initialize(bool firstLogSet);

  // The application version from the bundle: two parts give a.b.0, three a.b.c, four a.b.c.d, any other
  // count 10.3.0. Throws std::invalid_argument for a missing text or a part that is not a number.
  foundation::Version ParseVersion() const;
  // The bundle's version text, or none.
  std::optional<std::string> OsVersionText() const;
  // The settings record from the bundle, logged at the debug level under category 0x200000; none when the
  // bundle has no settings dictionary or none of its four entries.
  std::optional<BundleSettings> LogEnvironment() const;

  void StartObserving();
  void StopObserving();
  std::shared_ptr<void> LastNotification() const { return std::atomic_load(&lastNotification_); }

  Event<IosEnvironment&> Notified;
  Event<IosEnvironment&> SecondEvent;

  const std::shared_ptr<IosLogSink>& SystemLogSink() const { return systemLogSink_; }
  const std::shared_ptr<LogSink>& FileLogSink() const { return fileLogSink_; }
  const std::filesystem::path& StorageFolder() const { return storageFolder_; }

  // What the host session hands the session stack without reading it: the service object (this
  // environment, as const IosEnvironment*) and the server context (the app group's store, null before
  // Initialize).
  std::any ServiceObject() const { return std::any(this); }
  std::any ServerContext() const { return std::any(AppGroupStore()); }

  // Process-wide values set by Initialize.
  static std::shared_ptr<ConfigStore> AppGroupStore();
  static foundation::Version Version();
  static int32_t SecurityProtocols();
  static bool ObserverRegistered();
  static void SetObserverRegistered(bool registered);

  // Plugs the file log writer in; with none (the default) the system-log sink becomes the process sink.
  static void SetFileLogFactory(FileLogFactory factory);

  // The file log's size, clearing and export when the installed file log offers them (FileLog); else 0,
  // nothing and none.
  int64_t LogSize() const;
  void ClearLog();
  std::optional<std::string> ExportLog();

  // The pending start request, answered by the provider a higher layer installs; null without one.
  using PendingStartRequestProvider = std::function<std::shared_ptr<BundleSettings>()>;
  static void SetPendingStartRequestProvider(PendingStartRequestProvider provider);
  static std::shared_ptr<BundleSettings> PendingStartRequest();

  // The user's application-data folder: $XDG_CONFIG_HOME, else $HOME/.config; none when neither is an
  // absolute path.
  static std::optional<std::filesystem::path> ApplicationDataFolder();

 private:
  void OnNotification(const std::shared_ptr<void>& object);

  Options options_;
  platform::NotificationCenter& notifications_;
  std::shared_ptr<IosLogSink> systemLogSink_;
  std::shared_ptr<LogSink> fileLogSink_;
  std::filesystem::path storageFolder_;
  std::shared_ptr<void> lastNotification_;
  uint64_t observerToken_ = 0;
};

}  // namespace tarvex::foundation
