#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/common/event.h"
#include "foundation/shared/reentrant_lock.h"
#include "settings/view_settings.h"

namespace tarvex::settings {

// The controller's view settings in insertion order. An insertion, and any change of an entry while the list
// holds it, raises Changed with 94 (after the list's lock is released). Entries are never removed; a preset
// replaces the whole list. The list stops listening to its entries when it goes away.
class ViewSettingsList {
 public:
  static constexpr int32_t kChangeCode = 94;
  // What Lookup answers for the text when it builds none, the prefix of a built text and the separator
  // that ends the part of SourceText taken into it.
  static constexpr std::string_view kLookupDefaultText = "";
  static constexpr std::string_view kLookupPrefix = "view:";
  static constexpr std::string_view kLookupSeparator = "|";

  foundation::Event<int32_t> Changed;

  ViewSettingsList() = default;
  ~ViewSettingsList();
  ViewSettingsList(const ViewSettingsList&) = delete;
  ViewSettingsList& operator=(const ViewSettingsList&) = delete;

  std::vector<std::shared_ptr<ViewSettings>> Snapshot() const;
  // The first entry with the key (exact text), or null.
  std::shared_ptr<ViewSettings> FindByKey(std::string_view key) const;
  // Below 0 or past the end appends.
  void Insert(int32_t index, std::shared_ptr<ViewSettings> entry);
  // -1 for an unknown or disabled key, else the entry's DerivedNumber. The text is kLookupDefaultText unless
  // the entry has both a ViewText and a SourceText: then the prefix and SourceText up to the first
  // separator (the whole SourceText when the separator is absent or first).
  int32_t Lookup(std::string_view key, std::string& text) const;
  void RaiseChanged(int32_t code);

 private:
  struct Slot {
    std::shared_ptr<ViewSettings> entry;
    foundation::EventToken token;
  };

  mutable foundation::ReentrantLock lock_;
  std::vector<Slot> slots_;  // guarded by lock_
};

}  // namespace tarvex::settings
