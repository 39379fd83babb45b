/*
 * Keeps factories and schemas by provider name and turns a name into a row provider. Registering
 * fills both maps; CreateProvider reads only the factories, and TryGetSchema only the schemas. One
 * mutex guards both maps and is held just for the map access.
 */
#include "messaging/server/provider_registry.h"

#include "foundation/logging/log_level.h"
#include "messaging/server/messaging_log.h"
#include "messaging/server/schema_names.h"
#include "messaging/server/schema_provider.h"

namespace tarvex::messaging {

const std::vector<PropertyDescriptor>& ProviderRegistry::SchemaColumns() {
  static const std::vector<PropertyDescriptor> columns{
      {std::string(schema_names::kColumnName), u's', 0},
      {std::string(schema_names::kColumnTypeCode), u'c', 1},
      {std::string(schema_names::kColumnIndex), u'i', 2},
      {std::string(schema_names::kColumnFlags), u'i', 3},
  };
  return columns;
}

// The built-in provider gets a schema but no factory, because CreateProvider builds it directly.
ProviderRegistry::ProviderRegistry() { RegisterSchema(std::string(schema_names::kProviderName), SchemaColumns()); }

void ProviderRegistry::Register(const std::string& name, ProviderFactory factory,
                                std::vector<PropertyDescriptor> schema) {
  {
    // This scope must end before RegisterSchema, which locks the same non-recursive mutex.
    std::lock_guard lock(mutex_);
    factories_.insert_or_assign(name, std::move(factory));
  }
  RegisterSchema(name, std::move(schema));
}

void ProviderRegistry::RegisterSchema(const std::string& name, std::vector<PropertyDescriptor> schema) {
  std::lock_guard lock(mutex_);
  schemas_.insert_or_assign(name, std::move(schema));
}

bool ProviderRegistry::TryGetSchema(std::string_view name, std::vector<PropertyDescriptor>& schema) const {
  std::lock_guard lock(mutex_);
  auto it = schemas_.find(name);
  if (it == schemas_.end()) return false;
  // Copied under the lock, so a later replacement cannot change what the caller holds.
  schema = it->second;
  return true;
}

std::shared_ptr<IRowProvider> ProviderRegistry::CreateProvider(const std::string& name, const std::string& path,
                                                               IMessageSink& sink) const {
  // Checked first, so a factory registered under this name is never called.
  if (name == schema_names::kProviderName) {
    auto provider = std::make_shared<SchemaProvider>(path, &sink);
    provider->SetRegistry(this);
    return provider;
  }
  ProviderFactory factory;
  {
    std::lock_guard lock(mutex_);
    auto it = factories_.find(name);
    // A copy stays callable even if another thread replaces the map entry meanwhile.
    if (it != factories_.end()) factory = it->second;
  }
  // The factory runs outside the lock: it may register in turn.
  if (factory) {
    if (auto provider = factory(path, sink)) return provider;
  }
  // Reached both for an unknown name and for a factory that returned null.
  MessagingLog::Component().Trace(foundation::log_category::kRowService, "no provider under {0}", name);
  return nullptr;
}

}  // namespace tarvex::messaging
