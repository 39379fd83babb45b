#pragma once

#include <memory>
#include <string>
#include <vector>

#include "messaging/server/property_descriptor.h"
#include "messaging/server/row_provider.h"

namespace tarvex::messaging {

class IMessageSink;
class ProviderRegistry;

// The built-in provider that lists the columns of a registered schema: its path names the provider whose
// schema is listed, and each row describes one column (tag 0 name, 1 type code as u32, 2 index, 3 flags).
// Open answers 0x8A0F0103 when no schema is registered under the path. Slots 5 to 9 are not supported.
class SchemaProvider : public IRowProvider {
 public:
  SchemaProvider(std::string path, IMessageSink* sink);
  void SetRegistry(const ProviderRegistry* registry) { registry_ = registry; }

  int32_t Open(const foundation::PropertyList* parameters) override;
  int32_t MoveNext() override;
  int32_t GetRow(std::optional<foundation::PropertyList>& row) override;
  int32_t Close() override { return 0; }

 private:
  const ProviderRegistry* registry_ = nullptr;
  std::string path_;
  IMessageSink* sink_;
  std::vector<PropertyDescriptor> schema_;
  int32_t cursor_ = -1;
};

}  // namespace tarvex::messaging
