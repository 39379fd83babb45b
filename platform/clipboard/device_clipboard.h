#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/common/event.h"

namespace tarvex::platform {

// One entry of the device clipboard: a format id and the bytes of that format. Standard formats use ids
// below 0xC000; named formats use the id that DeviceClipboard::RegisterFormat gave their name.
struct DeviceClipboardItem {
  uint32_t FormatId = 0;
  std::vector<uint8_t> Data;

  friend bool operator==(const DeviceClipboardItem&, const DeviceClipboardItem&) = default;
};

// The Linux stand-in for the device clipboard: it keeps the current items and the table of registered
// format names in this process. Every replacement of the items advances the change counter and raises
// Changed, as the device clipboard notifies its watchers.
//
// All members are thread-safe. Changed is raised on the thread that replaced the items, after the internal
// lock is released, so a handler may read the clipboard again.
class DeviceClipboard {
 public:
  // First id of the registered range and the number of names it holds (0xC000 to 0xFFFF).
  static constexpr uint32_t kFirstRegisteredId = 0xC000;
  static constexpr uint32_t kRegisteredIdCount = 0x4000;
  static constexpr size_t kMaxNameLength = 255;

  DeviceClipboard() = default;
  DeviceClipboard(const DeviceClipboard&) = delete;
  DeviceClipboard& operator=(const DeviceClipboard&) = delete;

  // Replaces every item; the counter advances once and Changed is raised once, even for an empty list.
  void SetItems(std::vector<DeviceClipboardItem> items);
  // Empties the clipboard (a change like any other).
  void Clear() { SetItems({}); }
  // A snapshot of the items in the order they were set.
  std::vector<DeviceClipboardItem> Items() const;
  // The data of the first item of the format, or none.
  std::optional<std::vector<uint8_t>> DataOf(uint32_t formatId) const;
  // How many times the items have been replaced since construction.
  int32_t ChangeCount() const;

  // The id of a named format: the same id for the same name (compared without regard to ASCII case, as
  // desktop clipboards register names), a new one for a new name. 0 for an empty name, a name longer than
  // kMaxNameLength bytes, or when the registered range is full.
  uint32_t RegisterFormat(std::string_view name);
  // The id registered for the name (compared as RegisterFormat compares), or 0; registers nothing.
  uint32_t FindFormat(std::string_view name) const;
  // The name registered under the id, or none.
  std::optional<std::string> FormatName(uint32_t formatId) const;

  // Raised with the new change count after every SetItems.
  foundation::Event<int32_t> Changed;

 private:
  mutable std::mutex mutex_;
  std::vector<DeviceClipboardItem> items_;  // guarded by mutex_
  int32_t changeCount_ = 0;                 // guarded by mutex_
  std::unordered_map<std::string, uint32_t> idsByFoldedName_;  // guarded by mutex_
  std::vector<std::string> namesByOffset_;                     // guarded by mutex_; index = id - 0xC000
};

}  // namespace tarvex::platform
