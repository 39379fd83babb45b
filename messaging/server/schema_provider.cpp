/*
 * Lists the columns of a registered schema as rows. Open fetches them into schema_ and puts the
 * cursor before the first; MoveNext then steps it, and GetRow builds a row from the column it
 * stands on. SetRegistry has to come before Open, which otherwise answers kNoSchema.
 */
#include "messaging/server/schema_provider.h"

#include "messaging/server/message_status.h"
#include "messaging/server/provider_registry.h"

namespace tarvex::messaging {

SchemaProvider::SchemaProvider(std::string path, IMessageSink* sink) : path_(std::move(path)), sink_(sink) {}

int32_t SchemaProvider::Open(const foundation::PropertyList*) {
  if (registry_ == nullptr || !registry_->TryGetSchema(path_, schema_)) return message_status::kNoSchema;
  cursor_ = -1;
  return 0;
}

int32_t SchemaProvider::MoveNext() {
  ++cursor_;
  return cursor_ >= static_cast<int32_t>(schema_.size()) ? 1 : 0;
}

int32_t SchemaProvider::GetRow(std::optional<foundation::PropertyList>& row) {
  row.emplace();
  // Covers a call before the first MoveNext (cursor -1) or past the end. The row is then an empty
  // list, not none, so callers must check the result.
  if (cursor_ < 0 || cursor_ >= static_cast<int32_t>(schema_.size())) return message_status::kNoSchema;
  const auto& column = schema_[static_cast<size_t>(cursor_)];
  row->AddString(0, column.Name);
  row->AddUInt32(1, column.TypeCode);
  row->AddInt32(2, column.Index);
  row->AddInt32(3, column.Flags);
  return 0;
}

}  // namespace tarvex::messaging
