#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/common/time_value.h"
#include "foundation/config/config_store.h"
#include "foundation/platform/version.h"
#include "foundation/shared/broadcast_status.h"
#include "foundation/shared/bundle_settings.h"
#include "host/core/video_quality.h"

namespace tarvex::settings {
class HostSettings;
class SettingsController;
}  // namespace tarvex::settings

namespace tarvex::host {

// A failure of the shared store, and the error rebuilt from a stored info-record message.
class SharedStoreException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A failure while writing the host settings document.
class HostSettingsExportException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The write slot's lease and poll interval, and the most polls before the slot is taken over anyway.
struct SharedStoreSlotTiming {
  std::chrono::milliseconds lease{5000};
  std::chrono::milliseconds poll{1000};
  int32_t maxPolls = 5;
};

// What the app and the upload extension share through the app group's key/value store: typed settings, the
// log settings, a small info record, the broadcast status and the host settings document. Every value is a
// text under a fixed key; both executables use these key texts.
//
// Lines this store logs carry sizes, counts and host names, never a whole document, status or value.
class SharedStore : public std::enable_shared_from_this<SharedStore> {
 public:
  static constexpr std::string_view kQualityKey = "Shared.Quality";
  static constexpr std::string_view kOnOffKey = "Shared.OnOff";
  static constexpr std::string_view kWaitTimeoutKey = "Shared.WaitTimeoutMinutes";
  static constexpr std::string_view kIdleTimeoutKey = "Shared.IdleTimeoutMinutes";
  static constexpr std::string_view kInfoTextAKey = "Shared.Info.FirstUrl";
  static constexpr std::string_view kInfoTextBKey = "Shared.Info.SecondUrl";
  static constexpr std::string_view kInfoFlagAKey = "Shared.Info.FirstFlag";
  static constexpr std::string_view kInfoFlagBKey = "Shared.Info.SecondFlag";
  static constexpr std::string_view kInfoErrorKey = "Shared.Info.Error";
  // The request (links and flags) of the info record that has been answered; the record itself stays for
  // the information page.
  static constexpr std::string_view kInfoHandledKey = "Shared.Info.Handled";
  static constexpr std::string_view kStatusKey = "Shared.BroadcastStatus";
  static constexpr std::string_view kHostSettingsKey = "Shared.HostSettings";
  static constexpr std::string_view kSaveSlotKey = "Shared.HostSettings.SaveSlot";
  static constexpr std::string_view kTrueText = "true";
  static constexpr std::string_view kFalseText = "false";
  static constexpr std::string_view kCategorySeparator = ", ";
  static constexpr int32_t kWaitTimeoutDefault = 5;
  static constexpr int32_t kIdleTimeoutDefault = 1;
  // How often a save merges again when another process wrote the document between its read and its write.
  static constexpr int32_t kMaxSaveAttempts = 20;

  using SlotTiming = SharedStoreSlotTiming;

  explicit SharedStore(std::shared_ptr<foundation::ConfigStore> store) : SharedStore(std::move(store), {}) {}
  ~SharedStore();
  SharedStore(const SharedStore&) = delete;
  SharedStore& operator=(const SharedStore&) = delete;
  SharedStore(std::shared_ptr<foundation::ConfigStore> store, SlotTiming timing);

  // Stores the preset and the fresh-copy choice, sets the host options to (a, b) and loads the log settings.
  void Initialize(int32_t mode, int32_t second, int32_t qualityPreset, bool saveFreshCopy);

  // Level and mask from the store (missing or empty: 0); an unparsable text reads as 0 with a warning.
  void LoadLogSettings();
  void SaveLogSettings();
  // The process-wide log level and category mask (what SaveLogSettings writes and LoadLogSettings sets).
  static int32_t LogLevel();
  static void SetLogLevel(int32_t level);
  static int64_t LogCategories();
  static void SetLogCategories(int64_t mask);
  // The four-part version the environment read at start.
  static foundation::Version EnvironmentVersion();
  // The process-wide settings controller, the one whose document this store saves and loads.
  static std::shared_ptr<settings::SettingsController> Settings();

  VideoQuality Quality();
  void SetQuality(const VideoQuality& quality);
  bool OnOffSetting();
  void SetOnOffSetting(bool value);
  int32_t WaitTimeoutMinutes();
  void SetWaitTimeoutMinutes(int32_t minutes);
  int32_t IdleTimeoutMinutes();
  void SetIdleTimeoutMinutes(int32_t minutes);

  // Null when no member is stored; a stored error comes back as a SharedStoreException.
  std::shared_ptr<foundation::BundleSettings> LoadInfoRecord();
  // Null removes the record. Either way the handled mark goes: a saved record is pending until marked.
  void SaveInfoRecord(const foundation::BundleSettings* record);
  // A request is answered once: these mark the record's links and flags as handled, and tell whether the
  // stored mark names the same request (a different request written later is pending again).
  void MarkInfoRecordHandled(const foundation::BundleSettings& record);
  bool InfoRecordHandled(const foundation::BundleSettings& record);

  // (none, minimum time) when missing; a stored text that does not parse is removed.
  std::pair<std::optional<foundation::BroadcastStatus>, foundation::TimeValue> LoadBroadcastStatus();
  // Null removes the key. A failure removes the key and throws SharedStoreException.
  void SaveBroadcastStatus(const foundation::BroadcastStatus* status);
  void ClearBroadcastStatus();

  // Writes / reads the controller's whole document (host entries included) under the document key.
  static void StoreHostSettings(settings::SettingsController& controller, foundation::ConfigStore& store);
  static void LoadHostSettings(settings::SettingsController& controller, foundation::ConfigStore& store);
  void EnsureHostSettingsLoaded(settings::SettingsController& controller);
  void ResetHostSettingsLoaded() { hostSettingsLoaded_ = false; }
  bool HostSettingsLoaded() const { return hostSettingsLoaded_; }

  // Saves the controller's document under the write slot (mode 2), merging the newer per-entry result and
  // times as the fresh-copy choice says: with a fresh copy (the extension) its own first entry goes into the
  // stored document; without (the app) every stored entry that is newer goes into the matching own entry.
  // Other modes write at once.
  void SaveHostSettings(settings::SettingsController& controller);

  // Saves the controller's document after each settled change on a saver thread of this store (not the task
  // pool: a save may sleep waiting for the slot); changes settling during a save give one more save.
  // Returns the subscription; the store must be owned by a shared_ptr.
  foundation::EventToken SaveOnSettled(const std::shared_ptr<settings::SettingsController>& controller);

  // The write slot: taken by insert-if-absent when free, by compare-and-set against the value read when
  // older than the lease, or taken over after the last poll. Returns the owner's token for ReleaseSlot,
  // which removes the slot only while it still holds that token.
  std::string AcquireSlot();
  bool ReleaseSlot(const std::string& token);

  // The entry with the smallest Order; of equal ones the later. Null for no entry.
  static std::shared_ptr<settings::HostSettings> SelectPreferredHost(
      const std::vector<std::shared_ptr<settings::HostSettings>>& entries);
  std::shared_ptr<settings::HostSettings> PreferredHostSettings(settings::SettingsController& controller);

  const std::shared_ptr<foundation::ConfigStore>& Store() const { return store_; }
  int32_t QualityPreset() const { return qualityPreset_; }
  bool SaveFreshCopy() const { return saveFreshCopy_; }
  int32_t Mode() const { return mode_; }

  // The clock of the write slot and the status stamp, as UTC ticks; replaceable for tests.
  void SetClock(std::function<int64_t()> ticks) { ticks_ = std::move(ticks); }

 private:
  void LogEnvironment();
  std::optional<std::string> Read(std::string_view key);
  int32_t ReadInt32(std::string_view key, int32_t fallback);
  void Write(std::string_view key, std::string_view value);

  std::shared_ptr<foundation::ConfigStore> store_;
  SlotTiming timing_;
  std::function<int64_t()> ticks_;
  int32_t mode_ = 2;
  int32_t second_ = 7;
  int32_t qualityPreset_ = 0;
  bool saveFreshCopy_ = false;
  bool hostSettingsLoaded_ = false;
  // One save at a time in this process; the slot orders the processes.
  std::mutex saveLock_;
  void SaverLoop();
  std::mutex pendingLock_;
  std::condition_variable pendingChanged_;
  std::weak_ptr<settings::SettingsController> pending_;
  bool stopping_ = false;
  std::thread saver_;
};

}  // namespace tarvex::host
