#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/server/message_interfaces.h"
#include "messaging/server/property_descriptor.h"
#include "messaging/server/row_provider.h"

namespace tarvex::messaging {

// Makes the provider of one row request: (path inside the provider, the session that asked) -> provider or
// none. The session is the receiving MessageServer (dynamic_cast it to reach the server's members).
using ProviderFactory = std::function<std::shared_ptr<IRowProvider>(const std::string& path, IMessageSink& sink)>;

// The table of row providers by name: a factory and a schema per name. Created with the built-in schema
// provider (schema_names::kProviderName), whose rows describe the columns of any registered schema. The
// registrars fill it (the clipboard channel, the settings stores); the row request handlers of every session
// read it. All members are thread-safe: sessions look providers up while registrars may still add.
class ProviderRegistry {
 public:
  ProviderRegistry();

  // Replaces any factory and schema of that name.
  void Register(const std::string& name, ProviderFactory factory, std::vector<PropertyDescriptor> schema);
  void RegisterSchema(const std::string& name, std::vector<PropertyDescriptor> schema);

  // The schema provider for its name, else the registered factory's provider; none when the name has no
  // factory (or its factory gave none).
  std::shared_ptr<IRowProvider> CreateProvider(const std::string& name, const std::string& path,
                                               IMessageSink& sink) const;

  // A copy of the schema registered under the name; false when there is none.
  bool TryGetSchema(std::string_view name, std::vector<PropertyDescriptor>& schema) const;

  // The schema of schema rows: Name (s), TypeCode (c), Index (i), Flags (i).
  static const std::vector<PropertyDescriptor>& SchemaColumns();

 private:
  mutable std::mutex mutex_;  // guards factories_ and schemas_
  std::map<std::string, ProviderFactory, std::less<>> factories_;
  std::map<std::string, std::vector<PropertyDescriptor>, std::less<>> schemas_;
};

}  // namespace tarvex::messaging
