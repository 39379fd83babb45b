/*
 * Saves three texts under a numbered prefix in the current configuration store. A save copies the
 * number source under the source mutex, calls it with no lock held, builds the prefix, and only
 * then takes the identity lock for the writes. The two locks are never held together, so their
 * order cannot cause a deadlock.
 */
#include "foundation/config/config_records.h"

#include <mutex>

#include "foundation/config/config.h"

namespace tarvex::foundation {
namespace {

struct Sources {
  std::mutex mutex;
  std::function<int32_t()> index;
  std::function<int64_t()> id;
};

Sources& TheSources() {
  static Sources sources;
  return sources;
}

}  // namespace

void ConfigRecords::SetIndexSource(std::function<int32_t()> source) {
  std::lock_guard lock(TheSources().mutex);
  TheSources().index = std::move(source);
}

void ConfigRecords::SetIdSource(std::function<int64_t()> source) {
  std::lock_guard lock(TheSources().mutex);
  TheSources().id = std::move(source);
}

std::string ConfigRecords::IndexPrefix(int32_t index) {
  return "Records.Index" + std::to_string(index) + ".";
}
std::string ConfigRecords::IdPrefix(int64_t id) {
  return "Records.Id" + std::to_string(id) + ".";
}

bool ConfigRecords::SaveByIndex(ConfigIdentity& identity, std::string_view first, std::string_view second,
                                std::string_view third) {
  // The copy is called after the lock is released, so a source may itself call SetIndexSource, and
  // replacing the source meanwhile does not destroy the one in use.
  std::function<int32_t()> source;
  {
    std::lock_guard lock(TheSources().mutex);
    source = TheSources().index;
  }
  return Save(identity, IndexPrefix(source ? source() : 0), first, second, third);
}

bool ConfigRecords::SaveById(ConfigIdentity& identity, std::string_view first, std::string_view second,
                             std::string_view third) {
  std::function<int64_t()> source;
  {
    std::lock_guard lock(TheSources().mutex);
    source = TheSources().id;
  }
  return Save(identity, IdPrefix(source ? source() : 0), first, second, third);
}

bool ConfigRecords::Save(ConfigIdentity& identity, const std::string& prefix, std::string_view first,
                         std::string_view second, std::string_view third) {
  // The mutex is not recursive. Since the source has already run, it may use the same identity
  // object, for example to read its number, without blocking itself.
  std::lock_guard lock(identity.mutex_);
  // Taken once for all three writes, so a SetStore in between cannot split a record over two
  // stores.
  const std::shared_ptr<ConfigStore> store = Config::RequireStore();
  store->SetValue(prefix + "First", first);
  store->SetValue(prefix + "Second", second);
  store->SetValue(prefix + "Third", third);
  return true;
}

}  // namespace tarvex::foundation
