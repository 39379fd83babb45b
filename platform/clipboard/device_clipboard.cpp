/*
 * Holds the clipboard items, their change counter and the format name table behind one mutex.
 * Replacing the items updates the counter under the lock and notifies after it. Names are looked
 * up by their case-folded form, while a second table keeps the first spelling in id order.
 */
#include "platform/clipboard/device_clipboard.h"

#include <utility>

namespace tarvex::platform {
namespace {

std::string FoldAsciiCase(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

}  // namespace

void DeviceClipboard::SetItems(std::vector<DeviceClipboardItem> items) {
  int32_t count = 0;
  {
    std::lock_guard lock(mutex_);
    items_ = std::move(items);
    // The count is copied under the lock, so the handlers get the number of this replacement even
    // if another thread makes the next one before Raise.
    count = ++changeCount_;
  }
  Changed.Raise(count);
}

std::vector<DeviceClipboardItem> DeviceClipboard::Items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

std::optional<std::vector<uint8_t>> DeviceClipboard::DataOf(uint32_t formatId) const {
  std::lock_guard lock(mutex_);
  for (const auto& item : items_) {
    if (item.FormatId == formatId) return item.Data;
  }
  return std::nullopt;
}

int32_t DeviceClipboard::ChangeCount() const {
  std::lock_guard lock(mutex_);
  return changeCount_;
}

uint32_t DeviceClipboard::RegisterFormat(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return 0;
  std::string folded = FoldAsciiCase(name);
  std::lock_guard lock(mutex_);
  if (auto found = idsByFoldedName_.find(folded); found != idsByFoldedName_.end()) return found->second;
  if (namesByOffset_.size() >= kRegisteredIdCount) return 0;
  // Names are never removed, so the table size gives the next free id: with two names stored, the
  // third gets 0xC000 + 2 = 0xC002.
  const uint32_t id = kFirstRegisteredId + static_cast<uint32_t>(namesByOffset_.size());
  namesByOffset_.emplace_back(name);
  idsByFoldedName_.emplace(std::move(folded), id);
  return id;
}

uint32_t DeviceClipboard::FindFormat(std::string_view name) const {
  const std::string folded = FoldAsciiCase(name);
  std::lock_guard lock(mutex_);
  const auto found = idsByFoldedName_.find(folded);
  return found == idsByFoldedName_.end() ? 0 : found->second;
}

std::optional<std::string> DeviceClipboard::FormatName(uint32_t formatId) const {
  std::lock_guard lock(mutex_);
  // With two names registered, 0xC001 has offset 1 and is found; 0xC002 has offset 2 and is not.
  if (formatId < kFirstRegisteredId || formatId - kFirstRegisteredId >= namesByOffset_.size()) return std::nullopt;
  return namesByOffset_[formatId - kFirstRegisteredId];
}

}  // namespace tarvex::platform
