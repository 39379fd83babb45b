/*
 * Turns the default controller's views into rows. DoOpen takes a snapshot of the list and puts the
 * cursor before it, so DoMoveNext has to be called before the first DoGetRow. A lookup by key
 * ignores cursor and snapshot and reads the controller's current list. Both paths build their row
 * in WriteRow.
 */
#include "settings/view_settings_provider.h"

#include "settings/settings_controller.h"

namespace tarvex::settings {

using foundation::PropertyList;

std::shared_ptr<messaging::IRowProvider> ViewSettingsProvider::Create(const std::string& path,
                                                                      messaging::IMessageSink& session) {
  return std::make_shared<ViewSettingsProvider>(path, &session);
}

void ViewSettingsProvider::Register(messaging::ProviderRegistry& registry) {
  registry.Register(std::string(SettingsRowNames::kViewSettingsStore), &Create, MakeSchema(kViewSettingsColumns));
}

int32_t ViewSettingsProvider::WriteRow(ViewSettings& entry, std::optional<PropertyList>& row) {
  row.emplace();
  PropertyList& list = *row;
  list.AddString(GetTag(kViewSettingsColumns[0].name), entry.Key());
  list.AddString(GetTag(kViewSettingsColumns[1].name), entry.ExtraText());
  list.AddString(GetTag(kViewSettingsColumns[2].name), entry.SourceText());
  list.AddString(GetTag(kViewSettingsColumns[3].name), entry.SecondText());
  list.AddBool(GetTag(kViewSettingsColumns[4].name), entry.Enabled());
  list.AddInt32(GetTag(kViewSettingsColumns[5].name), entry.ViewValue());
  // Not a plain read: it asks the installed number source and stores the result in the entry,
  // which is why WriteRow takes a non-const entry.
  list.AddInt32(GetTag(kViewSettingsColumns[6].name), entry.DerivedNumber());
  list.AddInt32(GetTag(kViewSettingsColumns[7].name), entry.ThirdNumber());
  list.AddString(GetTag(kViewSettingsColumns[8].name), entry.ThirdText());
  list.AddInt32(GetTag(kViewSettingsColumns[9].name), 0);
  return 0;
}

namespace {

std::vector<std::shared_ptr<ViewSettings>> DefaultViews() {
  const auto views = SettingsController::Instance()->Views();
  // The controller may have no view list yet; that counts as an empty one, so an open succeeds and
  // the first step answers 1.
  return views ? views->Snapshot() : std::vector<std::shared_ptr<ViewSettings>>{};
}

}  // namespace

int32_t ViewSettingsProvider::DoOpen(const PropertyList*) {
  cursor_ = -1;
  // The set of views is fixed here, but the entries are shared, not copied: a row shows the values
  // an entry has when DoGetRow runs.
  items_ = DefaultViews();
  return 0;
}

int32_t ViewSettingsProvider::DoMoveNext() {
  ++cursor_;
  return cursor_ >= static_cast<int32_t>(items_.size()) ? 1 : 0;
}

int32_t ViewSettingsProvider::DoGetRow(std::optional<PropertyList>& row) {
  if (cursor_ < 0 || cursor_ >= static_cast<int32_t>(items_.size())) return kNotFound;
  return WriteRow(*items_[cursor_], row);
}

int32_t ViewSettingsProvider::DoClose() {
  // Drops the shared ownership of the views. The cursor stays, but with no items the range check
  // in DoGetRow gives kNotFound.
  items_.clear();
  return 0;
}

int32_t ViewSettingsProvider::DoGetRowByKey(const PropertyList& key, std::optional<PropertyList>& row) {
  std::string text;
  key.TryGetString(GetTag(SettingsRowNames::kKeyColumn), text);
  // A fresh snapshot, so a key is found without an open and views inserted after the open are
  // seen. With duplicate keys the first one wins.
  for (const auto& view : DefaultViews()) {
    if (view->Key() == text) return WriteRow(*view, row);
  }
  return kNotFound;
}

}  // namespace tarvex::settings
