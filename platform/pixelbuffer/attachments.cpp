/*
 * Keeps attachments in a map sorted by key, each value stored with its mode, and hands values out
 * as copies, so later changes don't reach what a caller already holds.
 */
#include "platform/pixelbuffer/attachments.h"

namespace tarvex::platform {

void Attachments::Set(const std::string& key, AttachmentValue value, AttachmentMode mode) {
  // Setting an existing key replaces both its value and its mode.
  entries_.insert_or_assign(key, Entry{std::move(value), mode});
}

bool Attachments::Remove(const std::string& key) {
  return entries_.erase(key) != 0;
}

std::optional<AttachmentValue> Attachments::Get(const std::string& key) const {
  auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  return found->second.value;
}

std::map<std::string, AttachmentValue> Attachments::OfMode(AttachmentMode mode) const {
  std::map<std::string, AttachmentValue> result;
  for (const auto& [key, entry] : entries_) {
    if (entry.mode == mode) result.emplace(key, entry.value);
  }
  return result;
}

}  // namespace tarvex::platform
