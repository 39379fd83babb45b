#pragma once

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/shared/reentrant_lock.h"
#include "settings/numeric_settings.h"
#include "settings/settings_json.h"

namespace tarvex::settings {

// The controller's numeric settings in insertion order. An insertion, and a change of any entry while the
// list holds it, raises Changed with 44, always after the list's lock is released. The list stops listening
// to its entries when it goes away.
class NumericSettingsList {
 public:
  static constexpr int32_t kChangeCode = 44;
  static constexpr int32_t kNotFound = static_cast<int32_t>(0x8A0F0102);
  // The names and captions of the five default entries, in list order; entry 1 is the editable one and
  // entry 2 the one the presets select.
  static constexpr std::string_view kDefaultNames[5] = {NumericSettings::kEditableName, "standard", "quality",
                                                        "balanced", "economy"};
  static constexpr std::string_view kDefaultCaptions[5] = {"Custom", "Standard", "High quality", "Balanced",
                                                           "Low bandwidth"};
  // Of a loaded document only entries with this caption replace a stored entry (the editable one's).
  static constexpr std::string_view kLoadedCaption = kDefaultCaptions[0];

  foundation::Event<int32_t> Changed;

  explicit NumericSettingsList(bool withDefaults);
  ~NumericSettingsList();
  NumericSettingsList(const NumericSettingsList&) = delete;
  NumericSettingsList& operator=(const NumericSettingsList&) = delete;

  // Below 0 or past the end appends.
  void Insert(int32_t index, std::shared_ptr<NumericSettings> entry);
  std::shared_ptr<NumericSettings> Find(std::string_view name) const;
  int32_t IndexOf(std::string_view name) const;
  // Puts the entry in the place of the first stored entry of its name (the list then listens to the new
  // entry instead of the old one) and answers 0; kNotFound and no change when none has the name. Raises
  // nothing.
  int32_t Replace(std::shared_ptr<NumericSettings> entry);
  std::vector<std::shared_ptr<NumericSettings>> Snapshot() const;
  // Only the editable entry is saved: an array of its object, or empty when the list lacks it.
  Json ToJsonArray() const;
  // Each element (which must be an object, else JsonSettingsException and the rest are not read) becomes an
  // entry; those with kLoadedCaption replace the stored entry of their name, the rest are dropped. The list
  // listens to every stored entry again afterwards on every path, a rejected element included. A null or
  // empty array changes nothing.
  void LoadEntries(const Json& array);
  void OnEntryChanged(int32_t id);

 private:
  struct Slot {
    std::shared_ptr<NumericSettings> entry;
    foundation::EventToken token;
  };
  void Attach(Slot& slot);
  static void Detach(Slot& slot);

  mutable foundation::ReentrantLock lock_;
  std::vector<Slot> slots_;  // guarded by lock_
};

}  // namespace tarvex::settings
