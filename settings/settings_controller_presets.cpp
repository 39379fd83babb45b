// The controller's presets and view presets.
#include "foundation/config/config_identity.h"
#include "foundation/platform/platform_info.h"
#include "foundation/shared/reentrant_lock_guard.h"
#include "settings/host_info_holder.h"
#include "settings/settings_controller.h"
#include "settings/settings_row_names.h"

namespace tarvex::settings {

using foundation::ReentrantLockGuard;

namespace {

// Sets the applying state for a scope, and clears it on every exit.
class ApplyingScope {
 public:
  // The destructor passes false whatever the state was before, so scopes are opened one after the
  // other and not nested; Reset depends on this.
  explicit ApplyingScope(SettingsController& controller) : controller_(controller) { controller_.SetApplying(true); }
  ~ApplyingScope() { controller_.SetApplying(false); }
  ApplyingScope(const ApplyingScope&) = delete;
  ApplyingScope& operator=(const ApplyingScope&) = delete;

 private:
  SettingsController& controller_;
};

}  // namespace

// The kind is stored before RunPreset looks at it, so an unknown kind is remembered although it
// changes nothing else. The guard is declared before the scope, so the applying state is cleared
// while the lock is still held.
void SettingsController::ApplyPreset(int32_t kind) {
  ReentrantLockGuard guard(lock_, true);
  presetKind_.store(kind);
  ApplyingScope applying(*this);
  RunPreset(kind);
}

// No kind is refused here: a number RunViewPreset does not single out gets view preset A.
void SettingsController::ApplyViewPreset(int32_t kind) {
  ReentrantLockGuard guard(lock_, true);
  ApplyingScope applying(*this);
  viewPresetKind_.store(kind);
  RunViewPreset(kind);
}

// Runs the last preset and then the last view preset again; with none applied yet, both kinds are
// 0. The lock is held throughout, and ApplyPreset takes it a second time, which needs a reentrant
// lock.
int32_t SettingsController::Reset() {
  ReentrantLockGuard guard(lock_, true);
  // RunPreset overwrites the number with the one from the identity, so a number set quietly would
  // be lost without this copy.
  const std::string number = installationNumber_;
  ApplyPreset(presetKind_.load());
  {
    // ApplyPreset has already cleared the applying state on its return, so the view preset needs a
    // scope of its own.
    ApplyingScope applying(*this);
    RunViewPreset(viewPresetKind_.load());
  }
  // Written directly and not through the setter, so the number is neither mirrored to the identity
  // nor announced.
  installationNumber_ = number;
  return 0;
}

// Sets entries in a copy and then swaps the pointer, so whoever holds the old table keeps it
// unchanged. Entries are only added, and size matters only when there is no table.
void SettingsController::SetTableEntries(std::shared_ptr<const std::vector<uint8_t>>& table, int32_t size,
                                         std::initializer_list<int32_t> features) {
  // A view preset before any preset starts from an all-clear table of the preset's size.
  std::vector<uint8_t> entries = table ? *table : std::vector<uint8_t>(size, 0);
  for (const int32_t feature : features) {
    // A table set from outside may be shorter than size; features past its end are skipped. The
    // sign is tested first because the cast would turn -1 into a huge index.
    if (feature >= 0 && static_cast<size_t>(feature) < entries.size()) entries[feature] = 1;
  }
  table = std::make_shared<const std::vector<uint8_t>>(std::move(entries));
}

// Runs under lock_ with the applying state set.
void SettingsController::RunPreset(int32_t kind) {
  // Leaves before anything is touched, and keeps kind within the five entries of kPresetWords.
  if (kind < 0 || kind > 4) return;
  // The first word set in the process stays, so after kind 4 a later kind 0 still leaves 0x80011.
  HostInfoHolder::Instance().TrySetValue(HostInfoHolder::kValueCode, kPresetWords[kind]);
  label_ = std::string(kind == 1 ? kLabelKind1 : (kind == 2 || kind == 3) ? kLabelKinds2And3 : kLabelKinds0And4);
  option10_.store(0);
  option11_.store(30);
  option47_.store(0);
  option12_.store(90);

  // ReplaceStore takes the store together with its token, so that a replaced store no longer
  // forwards its changes to the controller.
  ReplaceStore(hostEntries_, hostEntriesToken_, std::make_shared<HostSettingsList>());
  auto views = std::make_shared<ViewSettingsList>();
  // The current view and the entry in the store are one object, so what a view preset does through
  // the store shows in the current view.
  currentView_ = std::make_shared<ViewSettings>(std::string(ViewSettings::kDefaultViewKey));
  views->Insert(-1, currentView_);
  ReplaceStore(views_, viewsToken_, std::move(views));
  ReplaceStore(numericEntries_, numericEntriesToken_, std::make_shared<NumericSettingsList>(true));
  // Has to name an entry of the list just created, as the setter would demand.
  option45_ = std::string(NumericSettingsList::kDefaultNames[1]);
  namedTexts_.Clear();

  const std::string defaultText(HostSettings::kDefaultText);
  Option01_.clear();
  Option02_.store(0);
  Option27_.clear();
  Option28_.store(0);
  Option29_.store(0);
  Option33_.clear();
  Option05_.store(0);
  option06_.store(2);
  Option34_.store(0);
  Option04_.store(true);
  option07_.store(2);
  option08_.store(0);
  Option09_.assign(42, 0);
  Option13_.store(2);
  Option14_.store(2);
  for (auto* flag : {&Option15_, &Option16_, &Option17_, &Option18_, &Option22_, &Option24_, &Option25_})
    flag->store(false);
  Option26_.store(true);
  spareFlag_.store(false);
  Option40_.store(255);
  Option41_.store(1);
  Option31_.store(false);
  Option32_ = defaultText;
  // The platform is asked each time a preset runs, so a provider must be in place by then.
  Option23_ = SettingsPlatformFacts::Option23Text(*foundation::PlatformInfo::Current());
  Option36_.store(true);
  Option37_ = defaultText;
  Option38_ = defaultText;
  Option39_ = defaultText;
  Option42_ = defaultText;
  Option44_.store(true);
  Option48_.store(true);
  Option49_.store(false);
  Option50_.store(false);
  Option51_.store(false);
  Option52_.store(0);
  Option54_.store(8);
  Option55_.store(8);
  Option56_.store(true);
  option57_.store(false);
  Option58_.store(0);
  option60_.store(false);
  Option53_.store(0);

  identityGuid_ = foundation::ConfigIdentity::Instance().GetOrCreateGuid();
  installationNumber_ = foundation::ConfigIdentity::Instance().GetOrCreateNumber();

  // Table A starts set and is cleared by list, table B the other way round. An index added to
  // table A is therefore on unless it is listed. Kinds 2 and 3 keep 28 features, the others lose
  // 64 and keep 27.
  std::vector<uint8_t> tableA(kFlagTableASize, 1);
  tableA[0] = 0;
  for (const int32_t feature : {1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 14, 15, 18, 19, 20, 24, 25, 27, 28, 30, 31, 32, 34,
                                35, 36, 37, 39, 41, 42, 44, 50, 59, 60, 61, 62, 63, 65, 66, 67})
    tableA[feature] = 0;
  if (kind == 0 || kind == 1 || kind == 4) tableA[64] = 0;
  flagTableA_ = std::make_shared<const std::vector<uint8_t>>(std::move(tableA));
  std::vector<uint8_t> tableB(kFlagTableBSize, 0);
  tableB[17] = 1;
  tableB[34] = 1;
  flagTableB_ = std::make_shared<const std::vector<uint8_t>>(std::move(tableB));
}

// Runs under lock_ with the applying state set.
void SettingsController::RunViewPreset(int32_t kind) {
  const bool presetB = kind == 2 || kind == 3;
  const bool presetC = kind == 7;
  const bool presetA = !presetB && !presetC;
  // View presets B and C leave the label of the preset as it is.
  if (presetA) label_ = std::string(kLabelViewPresetA);
  if (presetB) {
    SetTableEntries(flagTableA_, kFlagTableASize, {44, 64, 65});
  } else if (presetC) {
    SetTableEntries(flagTableA_, kFlagTableASize, {64});
  } else {
    SetTableEntries(flagTableA_, kFlagTableASize, {64, 65});
  }
  if (presetB) option47_.store(1);
  // Without a preset there are no views, and the loop has nothing to do.
  const auto views = views_ ? views_->Snapshot() : std::vector<std::shared_ptr<ViewSettings>>{};
  for (const auto& view : views) {
    if (view->Key() == ViewSettings::kDefaultViewKey) {
      view->SetViewValue(presetA ? 0 : 65535);
      view->SetViewText(std::string(ViewSettings::kDefaultViewText));
    } else {
      view->SetEnabled(false);
    }
  }
  Option22_.store(presetA);
  Option25_.store(true);
  option57_.store(presetB);
  option60_.store(presetB);
  // After a preset 17 and 34 are set already, so this adds 19 and 56.
  SetTableEntries(flagTableB_, kFlagTableBSize, {17, 19, 34, 56});
}

}  // namespace tarvex::settings
