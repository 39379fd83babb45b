/*
 * Keeps texts, maps and lists in one ordered map behind one mutex. Public methods take the lock
 * for their whole body and leave typed lookups to Read, which takes none. The insert and compare
 * methods therefore read and write as one step that other threads cannot interrupt.
 */
#include "foundation/config/memory_config_store.h"

namespace tarvex::foundation {
namespace {

// The caller must hold the mutex. Gives none both for a missing key and for a value of another
// kind, and clears the output first so that no old content remains.
template <class T, class Map>
void Read(const Map& values, std::string_view key, std::optional<T>& value) {
  value.reset();
  const auto it = values.find(key);
  if (it == values.end()) return;
  if (const T* stored = std::get_if<T>(&it->second)) value = *stored;
}

}  // namespace

void MemoryConfigStore::SetValue(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), std::string(value));
}

void MemoryConfigStore::GetValue(std::string_view key, std::optional<std::string>& value) {
  std::lock_guard lock(mutex_);
  Read(values_, key, value);
}

void MemoryConfigStore::SetDictionary(std::string_view key, const ConfigDictionary& value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), value);
}

void MemoryConfigStore::GetDictionary(std::string_view key, std::optional<ConfigDictionary>& value) {
  std::lock_guard lock(mutex_);
  Read(values_, key, value);
}

void MemoryConfigStore::SetList(std::string_view key, const ConfigList& value) {
  std::lock_guard lock(mutex_);
  values_.insert_or_assign(std::string(key), value);
}

void MemoryConfigStore::GetList(std::string_view key, std::optional<ConfigList>& value) {
  std::lock_guard lock(mutex_);
  Read(values_, key, value);
}

void MemoryConfigStore::Remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  // The comparator lets find take the view without building a string; the entry is then erased by
  // its iterator.
  const auto it = values_.find(key);
  if (it != values_.end()) values_.erase(it);
}

std::string MemoryConfigStore::InsertValueIfAbsent(std::string_view key, std::string_view value) {
  std::lock_guard lock(mutex_);
  // Uses Read and not GetValue, which would lock the same non-recursive mutex again.
  std::optional<std::string> stored;
  Read(values_, key, stored);
  // A stored text wins, even an empty one, so threads racing with different values all get the
  // first one back.
  if (stored) return *stored;
  values_.insert_or_assign(std::string(key), std::string(value));
  return std::string(value);
}

bool MemoryConfigStore::CompareAndSetValue(std::string_view key, const std::optional<std::string>& expected,
                                           std::string_view value) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> stored;
  Read(values_, key, stored);
  // An expected none equals the result for a missing key, so the call can also create an entry.
  if (stored != expected) return false;
  values_.insert_or_assign(std::string(key), std::string(value));
  return true;
}

bool MemoryConfigStore::CompareAndRemoveValue(std::string_view key, std::string_view expected) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> stored;
  Read(values_, key, stored);
  // An empty optional never equals a text, so a missing key fails even when "" is expected.
  // Passing this check also proves that the entry exists, which the erase below relies on.
  if (stored != expected) return false;
  values_.erase(values_.find(key));
  return true;
}

size_t MemoryConfigStore::Size() const {
  std::lock_guard lock(mutex_);
  return values_.size();
}

}  // namespace tarvex::foundation
