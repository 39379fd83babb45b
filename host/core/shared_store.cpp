/*
 * Keeps the host's settings, status and log options as texts under keys in a store that other
 * processes use too. Small settings fall back to a default and log their failures, while loading
 * the log or host settings and saving the broadcast status throw. Saving the host settings takes
 * the most care: in mode 2 it takes an advisory slot, merges with the stored document and writes
 * only if that has not changed meanwhile. Initialize should come first, as it sets the mode that
 * saving depends on. Settled controllers are saved on a background thread, which the destructor
 * joins.
 */
#include "host/core/shared_store.h"

#include <chrono>
#include <thread>

#include "foundation/config/log_settings.h"
#include "foundation/logging/log.h"
#include "foundation/logging/log_source.h"
#include "foundation/platform/ios_environment.h"
#include "foundation/platform/platform_info.h"
#include "foundation/shared/host_interface_options.h"
#include "host/core/broadcast_status_dto.h"
#include "host/core/host_log.h"
#include "server/session_server.h"
#include "settings/host_settings.h"
#include "settings/host_settings_list.h"
#include "settings/settings_controller.h"

namespace tarvex::host {
namespace {

using foundation::TimeValue;

// The source is built on the first call, so it does not depend on the order in which static
// objects of other files are initialized.
const foundation::LogSource& Logger() {
  // The tag stands in front of every message, so it carries its own separator, as an owner's tag does.
  static const foundation::LogSource logger(HostLog::Component(), std::string("SharedStore"));
  return logger;
}

// Ticks are units of 100 nanoseconds, ten to a microsecond. The mask clears the two top bits, so
// the number is not negative and its decimal text parses back as an int64_t.
int64_t UtcTicksNow() {
  const auto now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  return TimeValue::FromSystemTime(now).Ticks() & 0x3FFFFFFFFFFFFFFF;
}

// The request an info record carries, without its outcome (the error): each link length-prefixed, so no
// two requests give the same text, then both flags.
std::string RequestText(const foundation::BundleSettings& record) {
  std::string text;
  for (const auto& link : {record.FirstUrl(), record.SecondUrl()}) {
    const std::string value = link.value_or("");
    text += std::to_string(value.size()) + ":" + value + "|";
  }
  text += record.FirstFlag() ? "1" : "0";
  text += record.SecondFlag() ? "1" : "0";
  return text;
}

// The pointer must not be null, because rethrowing a null exception_ptr is undefined;
// SaveInfoRecord checks this before calling.
std::string ErrorMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Two entries are the same host when these three values agree. The attempt's result and times are
// left out, since they are what differs between two copies of one entry.
bool SameEntry(const settings::HostSettings& a, const settings::HostSettings& b) {
  return a.Text1() == b.Text1() && a.Host() == b.Host() && a.Port() == b.Port();
}

std::shared_ptr<settings::HostSettings> FirstEntry(const settings::SettingsController& controller) {
  const auto entries = controller.HostEntries()->Snapshot();
  return entries.empty() ? nullptr : entries.front();
}

// Returns the first match in list order, or null. The result is the controller's own entry, so a
// merge into it changes that controller.
std::shared_ptr<settings::HostSettings> FindMatch(const settings::SettingsController& controller,
                                                  const settings::HostSettings& entry) {
  for (const auto& candidate : controller.HostEntries()->Snapshot()) {
    if (candidate && SameEntry(*candidate, entry)) return candidate;
  }
  return nullptr;
}

// Copies the newer attempt's result and times (the only values the extension changes) into `to`.
bool MergeWhenNewer(const settings::HostSettings& from, settings::HostSettings& to) {
  // Equal times count as not newer, so merging the same pair a second time changes nothing. That
  // lets SaveHostSettings repeat its merge after a lost write.
  if (from.Time204().Ticks() <= to.Time204().Ticks()) return false;
  to.SetValue206(from.Value206());
  to.SetTime204(from.Time204());
  to.SetTime205(from.Time205());
  Logger().Info("Merged the newer attempt of host {0} ({1}, port {2}, result {3})", to.Text1(), to.Host(), to.Port(),
                to.Value206());
  return true;
}

}  // namespace

// The clock is kept as a member, and AcquireSlot takes its time from there. A null store is
// refused here, so the methods below use store_ without checking it.
SharedStore::SharedStore(std::shared_ptr<foundation::ConfigStore> store, SlotTiming timing)
    : store_(std::move(store)), timing_(timing), ticks_(UtcTicksNow) {
  if (!store_) throw std::invalid_argument("SharedStore needs a configuration store");
}

// The fields are set before anything that can fail. A failed refresh of the options is only
// logged, but a failure to load the log settings leaves this method as a SharedStoreException.
void SharedStore::Initialize(int32_t mode, int32_t second, int32_t qualityPreset, bool saveFreshCopy) {
  Logger().Info("Initialize mode {0}, second {1}, preset {2}, fresh copy {3}", mode, second, qualityPreset,
                saveFreshCopy);
  mode_ = mode;
  second_ = second;
  qualityPreset_ = qualityPreset;
  saveFreshCopy_ = saveFreshCopy;
  const auto options = foundation::HostInterfaceOptions::Instance();
  options->SetMode2(static_cast<foundation::HostOptionMode2>(mode));
  options->SetMode3(static_cast<foundation::HostOptionMode3>(second));
  // The options changed: the hub takes them now, so the controller has its preset's stores before any
  // settings document is loaded into it.
  try {
    server::SessionServer::RefreshOptions();
  } catch (const std::exception& error) {
    // The hub tries again when the host session configures it; the store itself is usable.
    Logger().Warning("The session options were not refreshed: {0}", error.what());
  }
  LoadLogSettings();
}

// Gives an empty optional for a key without a value. Most callers treat an empty text in the same
// way.
std::optional<std::string> SharedStore::Read(std::string_view key) {
  std::optional<std::string> value;
  store_->GetValue(key, value);
  return value;
}

void SharedStore::Write(std::string_view key, std::string_view value) { store_->SetValue(key, value); }

std::shared_ptr<settings::SettingsController> SharedStore::Settings() { return settings::SettingsController::Instance(); }

void SharedStore::LoadLogSettings() {
  try {
    const auto levelText = Read(foundation::LogSettings::kLevelKey);
    const auto maskText = Read(foundation::LogSettings::kCategoryMaskKey);
    // Both values start at 0 and are applied even when nothing is stored, so loading also resets a
    // level or mask that was set earlier in this process.
    int32_t level = 0;
    int64_t mask = 0;
    if (levelText && !levelText->empty()) {
      if (const auto parsed = foundation::LogSettings::ParseInt32(*levelText)) {
        level = *parsed;
      } else {
        Logger().Warning("The stored log level does not parse ({0} characters); level 0", levelText->size());
      }
    }
    if (maskText && !maskText->empty()) {
      if (const auto parsed = foundation::LogSettings::ParseInt64(*maskText)) {
        mask = *parsed;
      } else {
        Logger().Warning("The stored category mask does not parse ({0} characters); mask 0", maskText->size());
      }
    }
    foundation::Log::SetLevel(level);
    foundation::Log::SetCategoryMask(mask);
    std::string names;
    for (const auto& [bit, name] : foundation::Log::CategoryNames()) {
      // Names a category when its bit is set in the mask: a mask of 5 picks the categories with
      // bits 1 and 4.
      if ((mask & static_cast<int64_t>(bit)) == 0) continue;
      if (!names.empty()) names += kCategorySeparator;
      names += name;
    }
    Logger().Info("Log level {0}, categories {1}", level, names);
    LogEnvironment();
  } catch (const std::exception& error) {
    Logger().Error("Cannot load the log settings: {0}", error.what());
    throw SharedStoreException(std::string("Cannot load the log settings: ") + error.what());
  }
}

void SharedStore::LogEnvironment() {
  // A provider that cannot answer must not keep the log settings from loading.
  try {
    const auto platform = foundation::PlatformInfo::Current();
    if (platform) {
      Logger().Info("OS: {0}", platform->OsDescription());
      Logger().Info("Platform code {0}", platform->PlatformCode());
    }
  } catch (const std::exception& error) {
    Logger().Warning("The platform information is unavailable: {0}", error.what());
  }
  Logger().Info("Environment version {0}", EnvironmentVersion().ToString());
}

foundation::Version SharedStore::EnvironmentVersion() { return foundation::IosEnvironment::Version(); }

int32_t SharedStore::LogLevel() { return foundation::Log::Level(); }
void SharedStore::SetLogLevel(int32_t level) { foundation::Log::SetLevel(level); }
int64_t SharedStore::LogCategories() { return foundation::Log::CategoryMask(); }
void SharedStore::SetLogCategories(int64_t mask) { foundation::Log::SetCategoryMask(mask); }

// Writes the values now in force as decimal texts, the form that LoadLogSettings parses.
// SetLogLevel and SetLogCategories change only the running process until this is called.
void SharedStore::SaveLogSettings() {
  try {
    Logger().Info("Save log level {0}, mask {1}", foundation::Log::Level(), foundation::Log::CategoryMask());
    Write(foundation::LogSettings::kLevelKey, std::to_string(foundation::Log::Level()));
    Write(foundation::LogSettings::kCategoryMaskKey, std::to_string(foundation::Log::CategoryMask()));
  } catch (const std::exception& error) {
    Logger().Error("Cannot save the log settings: {0}", error.what());
    throw SharedStoreException(std::string("Cannot save the log settings: ") + error.what());
  }
}

// Gives the fallback when the value is missing, empty, not a number or cannot be read. The last
// two are logged, so a damaged setting can be told from one never set.
int32_t SharedStore::ReadInt32(std::string_view key, int32_t fallback) {
  try {
    const auto text = Read(key);
    if (!text || text->empty()) return fallback;
    if (const auto parsed = foundation::LogSettings::ParseInt32(*text)) return *parsed;
    Logger().Warning("The stored {0} does not parse; default {1}", key, fallback);
  } catch (const std::exception& error) {
    Logger().Warning("Cannot read {0}: {1}", key, error.what());
  }
  return fallback;
}

VideoQuality SharedStore::Quality() {
  // Presets count from 0 and levels from 1, so presets 0, 1 and 2 become levels 1, 2 and 3. A
  // preset outside that range gives level 1.
  const int32_t fallback = qualityPreset_ >= 0 && qualityPreset_ <= 2 ? qualityPreset_ + 1 : 1;
  try {
    const auto text = Read(kQualityKey);
    if (text && !text->empty()) return VideoQuality(QualityBitRates::LevelOfName(*text));
  } catch (const std::exception& error) {
    Logger().Warning("Cannot read the quality: {0}", error.what());
  }
  return VideoQuality(fallback);
}

// Stores the level's name and not its number, because Quality turns the text back with
// LevelOfName. A failed write is only logged, so the caller does not learn of it.
void SharedStore::SetQuality(const VideoQuality& quality) {
  try {
    Logger().Info("Quality level {0}", quality.Level);
    Write(kQualityKey, QualityBitRates::Name(quality.Level));
  } catch (const std::exception& error) {
    Logger().Warning("Cannot write the quality: {0}", error.what());
  }
}

// The setting is on until something is stored. After that, any non-empty text other than kTrueText
// reads as off.
bool SharedStore::OnOffSetting() {
  try {
    const auto text = Read(kOnOffKey);
    if (text && !text->empty()) return *text == kTrueText;
  } catch (const std::exception& error) {
    Logger().Warning("Cannot read the on/off setting: {0}", error.what());
  }
  return true;
}

void SharedStore::SetOnOffSetting(bool value) {
  try {
    Write(kOnOffKey, value ? kTrueText : kFalseText);
  } catch (const std::exception& error) {
    Logger().Warning("Cannot write the on/off setting: {0}", error.what());
  }
}

int32_t SharedStore::WaitTimeoutMinutes() { return ReadInt32(kWaitTimeoutKey, kWaitTimeoutDefault); }
int32_t SharedStore::IdleTimeoutMinutes() { return ReadInt32(kIdleTimeoutKey, kIdleTimeoutDefault); }

void SharedStore::SetWaitTimeoutMinutes(int32_t minutes) {
  try {
    Write(kWaitTimeoutKey, std::to_string(minutes));
  } catch (const std::exception& error) {
    Logger().Warning("Cannot write the wait timeout: {0}", error.what());
  }
}

void SharedStore::SetIdleTimeoutMinutes(int32_t minutes) {
  try {
    Write(kIdleTimeoutKey, std::to_string(minutes));
  } catch (const std::exception& error) {
    Logger().Warning("Cannot write the idle timeout: {0}", error.what());
  }
}

std::shared_ptr<foundation::BundleSettings> SharedStore::LoadInfoRecord() {
  try {
    auto record = std::make_shared<foundation::BundleSettings>();
    // Null means that none of the five values is stored. SaveInfoRecord writes both flags for
    // every record, so even a record without links or error is found again.
    bool found = false;
    if (auto text = Read(kInfoTextAKey); text && !text->empty()) {
      record->SetFirstUrl(std::move(text));
      found = true;
    }
    if (auto text = Read(kInfoTextBKey); text && !text->empty()) {
      record->SetSecondUrl(std::move(text));
      found = true;
    }
    if (auto text = Read(kInfoFlagAKey); text && !text->empty()) {
      record->SetFirstFlag(*text == kTrueText);
      found = true;
    }
    if (auto text = Read(kInfoFlagBKey); text && !text->empty()) {
      record->SetSecondFlag(*text == kTrueText);
      found = true;
    }
    if (auto text = Read(kInfoErrorKey); text && !text->empty()) {
      // Only the message was stored, so the error comes back as a SharedStoreException whatever
      // its first type was.
      record->SetError(std::make_exception_ptr(SharedStoreException(*text)));
      found = true;
    }
    Logger().Info("Info record {0}", found ? "found" : "absent");
    return found ? record : nullptr;
  } catch (const std::exception& error) {
    Logger().Warning("Cannot load the info record: {0}", error.what());
    return nullptr;
  }
}

void SharedStore::SaveInfoRecord(const foundation::BundleSettings* record) {
  try {
    if (!record) {
      Logger().Info("Info record cleared");
      // The handled mark goes with the record, otherwise a later record with the same links and
      // flags could look answered already.
      for (auto key : {kInfoTextAKey, kInfoTextBKey, kInfoFlagAKey, kInfoFlagBKey, kInfoErrorKey, kInfoHandledKey}) {
        store_->Remove(key);
      }
      return;
    }
    const auto text = [&](std::string_view key, const std::optional<std::string>& value) {
      if (value && !value->empty()) {
        Write(key, *value);
      } else {
        // A missing link must remove its key, or the link of the previous record would be read as
        // part of this one.
        store_->Remove(key);
      }
    };
    // A record saved anew is a request of its own until it is marked answered.
    store_->Remove(kInfoHandledKey);
    text(kInfoTextAKey, record->FirstUrl());
    text(kInfoTextBKey, record->SecondUrl());
    Write(kInfoFlagAKey, record->FirstFlag() ? kTrueText : kFalseText);
    Write(kInfoFlagBKey, record->SecondFlag() ? kTrueText : kFalseText);
    if (record->Error()) {
      Write(kInfoErrorKey, ErrorMessage(record->Error()));
    } else {
      store_->Remove(kInfoErrorKey);
    }
    Logger().Info("Info record saved");
  } catch (const std::exception& failure) {
    Logger().Warning("Cannot save the info record: {0}", failure.what());
  }
}

// Stores the request's text as the mark and leaves the record itself in place. InfoRecordHandled
// compares the whole text, so the mark stops matching as soon as a link or flag differs; a changed
// error does not matter.
void SharedStore::MarkInfoRecordHandled(const foundation::BundleSettings& record) {
  try {
    Write(kInfoHandledKey, RequestText(record));
    Logger().Info("Info record marked handled");
  } catch (const std::exception& failure) {
    Logger().Warning("Cannot mark the info record handled: {0}", failure.what());
  }
}

// A mark that cannot be read counts as not handled, so the request may be answered twice but is
// not skipped.
bool SharedStore::InfoRecordHandled(const foundation::BundleSettings& record) {
  try {
    const auto mark = Read(kInfoHandledKey);
    return mark && *mark == RequestText(record);
  } catch (const std::exception& failure) {
    Logger().Warning("Cannot read the handled mark of the info record: {0}", failure.what());
    return false;
  }
}

std::pair<std::optional<foundation::BroadcastStatus>, TimeValue> SharedStore::LoadBroadcastStatus() {
  try {
    const auto text = Read(kStatusKey);
    if (!text || text->empty()) return {std::nullopt, TimeValue()};
    auto [status, time] = BroadcastStatusDto::Parse(*text);
    return {std::move(status), time};
  } catch (const std::exception& error) {
    // An unreadable status is removed so that later loads find none instead of failing on the same
    // text again. The caller sees the same result as for a status that was never stored.
    Logger().Warning("The stored broadcast status is unreadable and removed: {0}", error.what());
    try {
      store_->Remove(kStatusKey);
    } catch (const std::exception& removeError) {
      Logger().Warning("Cannot remove the broadcast status: {0}", removeError.what());
    }
    return {std::nullopt, TimeValue()};
  }
}

void SharedStore::SaveBroadcastStatus(const foundation::BroadcastStatus* status) {
  try {
    if (!status) {
      store_->Remove(kStatusKey);
      return;
    }
    const std::string text = BroadcastStatusDto::Serialize(*status);
    Logger().Debug("Broadcast status state {0} ({1} characters)", status->State(), text.size());
    Write(kStatusKey, text);
  } catch (const std::exception& error) {
    Logger().Error("Cannot save the broadcast status: {0}", error.what());
    try {
      // The old status must not stay behind as if it were current. A failure here is swallowed, so
      // that the exception below still tells of the first error.
      store_->Remove(kStatusKey);
    } catch (...) {
    }
    throw SharedStoreException(std::string("Cannot save the broadcast status: ") + error.what());
  }
}

// A store failure reaches the caller as it is, while saving a null status wraps it in a
// SharedStoreException.
void SharedStore::ClearBroadcastStatus() {
  Logger().Info("Broadcast status cleared");
  store_->Remove(kStatusKey);
}

// Overwrites the stored document without looking at it. SaveHostSettings uses this outside mode 2
// and as the last resort for a fresh-copy save.
void SharedStore::StoreHostSettings(settings::SettingsController& controller, foundation::ConfigStore& store) {
  try {
    const std::string text = controller.SaveToText();
    Logger().Info("Save the host settings ({0} characters)", text.size());
    store.SetValue(kHostSettingsKey, text);
  } catch (const std::exception& error) {
    Logger().Error("Cannot save the host settings: {0}", error.what());
    throw HostSettingsExportException(std::string("Cannot save the host settings: ") + error.what());
  }
}

void SharedStore::LoadHostSettings(settings::SettingsController& controller, foundation::ConfigStore& store) {
  try {
    std::optional<std::string> text;
    store.GetValue(kHostSettingsKey, text);
    // Without a stored document the controller keeps the entries it has, and the load counts as
    // successful.
    if (!text || text->empty()) {
      Logger().Info("No stored host settings");
      return;
    }
    Logger().Info("Load the host settings ({0} characters)", text->size());
    // Checked whole before the entries go: a refused document must not leave this process with none, which
    // its next save would write over the stored ones.
    controller.ReplaceFromText(*text);
  } catch (const std::exception& error) {
    Logger().Error("Cannot load the host settings: {0}", error.what());
    throw SharedStoreException(std::string("Cannot load the host settings: ") + error.what());
  }
}

void SharedStore::EnsureHostSettingsLoaded(settings::SettingsController& controller) {
  if (hostSettingsLoaded_) return;
  LoadHostSettings(controller, *store_);
  // Set only after the load returns, so a load that threw is tried again at the next call. An
  // absent document also sets it, and later calls do not look for one again.
  hostSettingsLoaded_ = true;
}

// Takes the save slot by writing the current time into it; that text is also the token for
// ReleaseSlot. A holder is displaced when its time is older than the lease or when maxPolls is
// reached, so a process that died while saving cannot block the others for good.
std::string SharedStore::AcquireSlot() {
  for (int32_t poll = 0;; ++poll) {
    const int64_t now = ticks_();
    const std::string token = std::to_string(now);
    const std::optional<std::string> held = Read(kSaveSlotKey);
    if (!held || held->empty()) {
      // Free (an empty text counts as free too, so it is replaced like a stale one).
      if (held ? store_->CompareAndSetValue(kSaveSlotKey, held, token)
               : store_->InsertValueIfAbsent(kSaveSlotKey, token) == token) {
        return token;
      }
      continue;  // another process took it between the read and the write
    }
    const auto heldTicks = foundation::LogSettings::ParseInt64(*held);
    // A text that is not a number gets the greatest age and is stale at once. A time in the future
    // gives a negative age, so that holder is displaced only after maxPolls.
    const int64_t age = heldTicks ? now - *heldTicks : INT64_MAX;
    // The lease is converted to ticks: 2 seconds are 2,000,000 microseconds and so 20,000,000
    // ticks.
    const bool stale = age >= std::chrono::duration_cast<std::chrono::microseconds>(timing_.lease).count() * 10;
    if (stale || poll >= timing_.maxPolls) {
      // Replaces the slot only if it still holds the text judged above, so of several waiting
      // processes just one takes it over.
      if (store_->CompareAndSetValue(kSaveSlotKey, held, token)) return token;
      continue;  // taken over by another process first: wait for that one's lease
    }
    std::this_thread::sleep_for(timing_.poll);
  }
}

// Removes the slot only while it still holds this token. False means that another saver took it,
// whose slot must stay.
bool SharedStore::ReleaseSlot(const std::string& token) {
  return store_->CompareAndRemoveValue(kSaveSlotKey, token);
}

void SharedStore::SaveHostSettings(settings::SettingsController& controller) {
  // Outside mode 2 the document is written straight away, with no slot and no merge, and a failure
  // is thrown to the caller.
  if (mode_ != 2) {
    StoreHostSettings(controller, *store_);
    return;
  }
  // Keeps two threads of this process from saving at once, such as the saver thread and a direct
  // caller. The slot does the same between processes.
  std::lock_guard saving(saveLock_);
  // Declared outside the try block so that the slot can be given back after a failure. It stays
  // empty when AcquireSlot itself threw.
  std::string token;
  try {
    token = AcquireSlot();
    // The slot is advisory (a slow saver can outlive its lease), so the document is written only over the
    // text the merge started from; when another process wrote in between, the merge runs again.
    for (int32_t attempt = 1;; ++attempt) {
      const std::optional<std::string> stored = Read(kHostSettingsKey);
      // A fresh copy of the stored document, loaded quietly, so the merge compares against what is stored.
      settings::SettingsController fresh;
      // The preset is applied before the document is loaded, so the copy reads it under the same
      // preset as the caller's controller.
      fresh.ApplyPreset(controller.PresetKind());
      if (stored && !stored->empty()) fresh.LoadFromText(*stored);
      std::optional<std::string> text;
      if (saveFreshCopy_) {
        // Here the merge goes from this process into the stored document: only the result and
        // times of the first own entry are carried over, and the other stored settings stay as
        // they are. Without a match or a newer attempt, text stays empty and nothing is written.
        const auto own = FirstEntry(controller);
        const auto match = own ? FindMatch(fresh, *own) : nullptr;
        if (own && match && MergeWhenNewer(*own, *match)) text = fresh.SaveToText();
      } else {
        // Every stored entry, not only the first: the extension serves one entry, which the user may have
        // moved from the top since, and its newer result must not be written over by this older copy.
        for (const auto& storedEntry : fresh.HostEntries()->Snapshot()) {
          const auto match = storedEntry ? FindMatch(controller, *storedEntry) : nullptr;
          // Here the merge goes the other way, from the stored document into this controller,
          // whose whole document is then saved. For stored time 50 and own time 40 the stored
          // result is taken; for 40 and 50 the own one stays.
          if (match) MergeWhenNewer(*storedEntry, *match);
        }
        text = controller.SaveToText();
      }
      fresh.Dispose();
      if (!text) break;
      // Succeeds only if the stored text is still the one read at the top of this round. Otherwise
      // the next round reads the newer text and merges against that.
      if (store_->CompareAndSetValue(kHostSettingsKey, stored, *text)) {
        Logger().Info("Saved the host settings ({0} characters)", text->size());
        break;
      }
      if (attempt >= kMaxSaveAttempts) throw SharedStoreException("The host settings kept changing while saving");
      Logger().Info("The host settings changed while saving; merging again");
    }
  } catch (const std::exception& error) {
    Logger().Warning("Saving the host settings failed: {0}", error.what());
    if (saveFreshCopy_) {
      // The slot is given back before the plain write, which does not use it. That write can
      // throw, and then the exception reaches the caller.
      if (!token.empty()) ReleaseSlot(token);
      StoreHostSettings(controller, *store_);
      return;
    }
  }
  // Reached after a write, after a round with nothing to write, and after a failure without the
  // fresh copy, where the stored document is left alone.
  if (!token.empty() && !ReleaseSlot(token)) Logger().Warning("The save slot was taken over before release");
}

// Saves the controller each time it settles, for as long as the returned token's subscription
// lasts. The store must be owned by a shared_ptr, since the handler finds it through
// weak_from_this.
foundation::EventToken SharedStore::SaveOnSettled(const std::shared_ptr<settings::SettingsController>& controller) {
  {
    std::lock_guard lock(pendingLock_);
    // One thread serves all subscriptions. The check is made under the lock, so two callers cannot
    // both start it.
    if (!saver_.joinable()) saver_ = std::thread([this] { SaverLoop(); });
  }
  std::weak_ptr<SharedStore> weakStore = weak_from_this();
  std::weak_ptr<settings::SettingsController> weakController = controller;
  // The handler holds weak pointers, so the subscription keeps neither the store nor the
  // controller alive. It only notes the work, and the thread that raised Settled does not wait for
  // the save.
  return controller->Settled.Subscribe([weakStore, weakController](int32_t) {
    const auto store = weakStore.lock();
    if (!store) return;
    {
      std::lock_guard lock(store->pendingLock_);
      // There is a single place for pending work, so several settles before the saver wakes lead
      // to one save of the latest state.
      store->pending_ = weakController;
    }
    store->pendingChanged_.notify_one();
  });
}

void SharedStore::SaverLoop() {
  std::unique_lock lock(pendingLock_);
  for (;;) {
    // A controller that was destroyed in the meantime is no work, so its expired pointer does not
    // wake the loop. When stopping, the loop ends even if a save is pending.
    pendingChanged_.wait(lock, [this] { return stopping_ || !pending_.expired(); });
    if (stopping_) return;
    const auto controller = pending_.lock();
    pending_.reset();
    // The save can wait long for the slot, so it runs without the lock and settling threads are
    // not held up. A settle during the save sets pending_ again, and the next wait sees it even
    // though its notification has passed.
    lock.unlock();
    if (controller) {
      // An exception that left the thread function would end the process, so a failed save is
      // logged and the loop goes on.
      try {
        SaveHostSettings(*controller);
      } catch (const std::exception& error) {
        Logger().Warning("Saving the settled host settings failed: {0}", error.what());
      }
    }
    lock.lock();
  }
}

SharedStore::~SharedStore() {
  {
    std::lock_guard lock(pendingLock_);
    // Set under the lock, so the saver cannot miss it between checking its condition and going to
    // sleep.
    stopping_ = true;
  }
  pendingChanged_.notify_one();
  // Waits for a save in progress, which still uses the members. Destroying a thread that is still
  // joinable would end the process.
  if (saver_.joinable()) saver_.join();
}

std::shared_ptr<settings::HostSettings> SharedStore::SelectPreferredHost(
    const std::vector<std::shared_ptr<settings::HostSettings>>& entries) {
  std::shared_ptr<settings::HostSettings> best;
  int32_t bound = INT32_MAX;
  for (const auto& entry : entries) {
    // The lowest order wins, and among equal orders the later entry: orders 3, 1, 1 select the
    // third. The comparison includes equality, so an entry with order INT32_MAX can be chosen too.
    if (entry && entry->Order() <= bound) {
      bound = entry->Order();
      best = entry;
    }
  }
  if (!best) {
    Logger().Info("No preferred host");
    return nullptr;
  }
  Logger().Info("Preferred host {0} ({1}, port {2})", best->Text1(), best->Host(), best->Port());
  return best;
}

std::shared_ptr<settings::HostSettings> SharedStore::PreferredHostSettings(
    settings::SettingsController& controller) {
  return SelectPreferredHost(controller.HostEntries()->Snapshot());
}

}  // namespace tarvex::host
