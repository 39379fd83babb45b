/*
 * Walks a vector of strings with a forward cursor and turns the current element into a one-item
 * row. DoOpen puts the cursor before the first element, each DoMoveNext steps it and answers 1
 * once it is past the end, and DoGetRow needs a step first. Nothing here fills the vector, so the
 * first step after an open already answers 1.
 */
#include "settings/string_list_provider.h"

namespace tarvex::settings {

using foundation::PropertyList;

std::shared_ptr<messaging::IRowProvider> StringListProvider::Create(const std::string& path,
                                                                    messaging::IMessageSink& session) {
  return std::make_shared<StringListProvider>(path, &session);
}

void StringListProvider::Register(messaging::ProviderRegistry& registry) {
  registry.Register(std::string(SettingsRowNames::kStringListStore), &Create, MakeSchema(kStringListColumns));
}

int32_t StringListProvider::DoOpen(const PropertyList*) {
  cursor_ = -1;
  return 0;
}

int32_t StringListProvider::DoMoveNext() {
  ++cursor_;
  return cursor_ >= static_cast<int32_t>(items_.size()) ? 1 : 0;
}

int32_t StringListProvider::DoGetRow(std::optional<PropertyList>& row) {
  if (cursor_ < 0 || cursor_ >= static_cast<int32_t>(items_.size())) return kNotFound;
  row.emplace();
  row->AddString(GetTag(SettingsRowNames::kKeyColumn), items_[cursor_]);
  return 0;
}

int32_t StringListProvider::DoGetRowByKey(const PropertyList& key, std::optional<PropertyList>& row) {
  std::string ignored;
  key.TryGetString(GetTag(SettingsRowNames::kKeyColumn), ignored);
  // The cursor alone decides the answer, not the key's text. A cursor past the end passes this
  // test and gets kNotFound from DoGetRow's range check.
  if (cursor_ == -1) return kNotFound;
  return DoGetRow(row);
}

}  // namespace tarvex::settings
