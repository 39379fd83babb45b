/*
 * Registers a row source under the info row store name and fills its single row on request. The
 * registry gets Create as factory and a schema built from kInfoRowColumns, the same table BuildRow
 * takes its tags from, so schema and row share one column order.
 */
#include "settings/info_row_provider.h"

#include "settings/host_info_holder.h"

namespace tarvex::settings {

using foundation::PropertyList;

std::shared_ptr<messaging::IRowProvider> InfoRowProvider::Create(const std::string& path,
                                                                 messaging::IMessageSink& session) {
  return std::make_shared<InfoRowProvider>(path, &session);
}

void InfoRowProvider::Register(messaging::ProviderRegistry& registry) {
  registry.Register(std::string(SettingsRowNames::kInfoRowStore), &Create, MakeSchema(kInfoRowColumns));
}

int32_t InfoRowProvider::BuildRow(std::optional<PropertyList>& row) {
  // The optional must hold a list before it is dereferenced; emplace also drops any earlier
  // content.
  row.emplace();
  PropertyList& list = *row;
  const auto tag = [](size_t column) { return GetTag(kInfoRowColumns[column].name); };
  // Read once, so columns 5 and 10 come from the same value.
  const int32_t word = HostInfoHolder::Instance().Value();
  list.AddString(tag(0), HostInfoHolder::kDefaultTextAnswer);
  list.AddString(tag(1), HostInfoHolder::kDefaultTextAnswer);
  list.AddBool(tag(2), HostInfoHolder::kTrueAnswer);
  list.AddBool(tag(3), HostInfoHolder::kFalseAnswer);
  list.AddInt32(tag(4), HostInfoHolder::kMinusOneAnswer);
  // Keeps the bit in place: the column holds 1024 or 0, not 1 or 0.
  list.AddInt32(tag(5), word & 0x400);
  list.AddInt32(tag(6), HostInfoHolder::kZeroAnswer);
  list.AddInt32(tag(8), HostInfoHolder::kZeroAnswer);
  list.AddInt32(tag(9), HostInfoHolder::kZeroAnswer);
  list.AddInt32(tag(10), word);
  list.AddInt32(tag(11), HostInfoHolder::kZeroAnswer);
  list.AddInt32(tag(12), HostInfoHolder::kZeroAnswer);
  list.AddInt32(tag(13), HostInfoHolder::kZeroAnswer);
  return 0;
}

}  // namespace tarvex::settings
