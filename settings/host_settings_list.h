#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/shared/reentrant_lock.h"
#include "foundation/logging/log_source.h"
#include "settings/host_settings.h"
#include "settings/settings_json.h"

namespace tarvex::settings {

// The ordered list of host entries of one settings controller. It keeps every entry's Order equal to its
// position, listens to each entry's Changed from insertion to removal and turns entry change ids and its own
// structural changes into controller codes (93 or 95), raised through Changed after its lock is released.
// Entries belong to a profile through their Source; the default profile is the default text or
// kDefaultProfileName. Names and endpoints are compared ignoring ASCII case.
class HostSettingsList {
 public:
  static constexpr std::string_view kDefaultProfileName = "Default";
  static constexpr int32_t kNotFound = static_cast<int32_t>(0x8A0F0102);

  foundation::Event<int32_t> Changed;

  HostSettingsList();
  ~HostSettingsList();
  HostSettingsList(const HostSettingsList&) = delete;
  HostSettingsList& operator=(const HostSettingsList&) = delete;

  static bool BelongsTo(const HostSettings& entry, std::string_view profile);

  std::vector<std::shared_ptr<HostSettings>> Snapshot() const;
  std::shared_ptr<HostSettings> FindById(std::string_view id) const;
  // A position below 0 or past the end appends. The entry gets its position as Order; later entries are
  // renumbered; then the list attaches to the entry and raises 95.
  void Insert(int32_t position, std::shared_ptr<HostSettings> entry);
  int32_t Remove(const std::shared_ptr<HostSettings>& entry);
  // kNotFound for an unknown id; else removes, renumbers, raises 95 and answers 0.
  int32_t RemoveById(std::string_view id);
  void Clear();
  // Swap the entry with its neighbour above (MoveUp: 0 < position < count) or below (MoveDown:
  // 0 <= position < count - 1), renumber both and raise 95; any other position changes nothing. Answer 0.
  int32_t MoveUp(int32_t position);
  int32_t MoveDown(int32_t position);
  // Stable sort by Order; raises 95 when the list holds more than one entry.
  int32_t Resort();
  // Calls the function for each entry under the lock; raises 95 and answers true when any call did.
  bool Apply(const std::function<bool(HostSettings&)>& function);

  // The default profile's entries (ToJson()) or a profile's entries, in list order.
  Json ToJson() const;
  Json ToJson(std::string_view profile, bool skipFlags) const;
  // Both read every element into new entries first and change the list only when the whole array is
  // usable: an element that is not an object, or one whose members have the wrong kind, throws and leaves
  // the list as it was. Incomplete elements (empty InstanceId, Host or Text1) and duplicates (same Text1
  // and Endpoint) are skipped with a trace line; the rest are appended. A null array changes nothing.
  void LoadJson(const Json& array);
  // Replaces the profile's entries: an element whose InstanceId names an entry of another profile reloads
  // that entry in place and moves it to the profile. Then Resort and 95.
  void LoadProfileJson(std::string_view profile, const Json& array, bool skipFlags);

  // The handler attached to each entry: change id to controller code.
  void CategoryOf(int32_t changeId);
  void RaiseChanged(int32_t code);

 private:
  struct Slot {
    std::shared_ptr<HostSettings> entry;
    foundation::EventToken token;
  };

  void Attach(Slot& slot);
  static void Detach(Slot& slot);
  // Under the lock, with sorting set: every entry from `from` on gets its position as Order.
  void RenumberFrom(size_t from);
  bool HoldsDuplicate(const HostSettings& candidate, std::string_view profile, bool anyProfile,
                      const std::vector<std::shared_ptr<HostSettings>>& pending) const;

  mutable foundation::ReentrantLock lock_;
  std::vector<Slot> slots_;  // guarded by lock_
  bool sorting_ = false;     // guarded by lock_
  foundation::LogSource log_;
};

}  // namespace tarvex::settings
