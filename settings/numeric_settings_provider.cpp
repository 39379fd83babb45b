/*
 * Serves the settings entries as rows and applies row updates to the editable one. The cursor
 * calls walk items_, which DoOpen fills: DoMoveNext comes before each DoGetRow, and DoClose drops
 * the items. Lookup by key and updates do not use the cursor; they resolve the source on each call
 * and work on its current list. WriteRow and ReadRow convert between the two forms, with value n
 * in column n + 1.
 */
#include "settings/numeric_settings_provider.h"

#include "foundation/errors/result_code.h"
#include "settings/settings_controller.h"

namespace tarvex::settings {

using foundation::PropertyList;
using foundation::ResultCode;

namespace {

// Runs at compile time and compares both tables position by position, so renaming or reordering a
// column in one of them alone stops the build.
constexpr bool SameColumns() {
  for (size_t i = 0; i < kNumericSettingsColumns.size(); ++i) {
    if (kNumericSettingsColumns[i].name != NumericSettings::kColumns[i]) return false;
  }
  return true;
}
// The JSON keys of an entry are its column names.
static_assert(SameColumns());

// A source without a list counts as empty: opening succeeds with no rows, and a lookup by key ends
// in kNotFound.
std::vector<std::shared_ptr<NumericSettings>> EntriesOf(const SettingsController& source) {
  const auto list = source.NumericEntries();
  return list ? list->Snapshot() : std::vector<std::shared_ptr<NumericSettings>>{};
}

}  // namespace

std::shared_ptr<messaging::IRowProvider> NumericSettingsProvider::Create(const std::string& path,
                                                                         messaging::IMessageSink& session) {
  return std::make_shared<NumericSettingsProvider>(path, &session);
}

void NumericSettingsProvider::Register(messaging::ProviderRegistry& registry) {
  registry.Register(std::string(SettingsRowNames::kNumericSettingsStore), &Create,
                    MakeSchema(kNumericSettingsColumns));
}

int32_t NumericSettingsProvider::WriteRow(const NumericSettings& entry, std::optional<PropertyList>& row) {
  // Drops whatever the caller's row held, so no old column survives.
  row.emplace();
  PropertyList& list = *row;
  list.AddString(GetTag(kNumericSettingsColumns[0].name), entry.Name());
  list.AddString(GetTag(kNumericSettingsColumns[1].name), entry.Caption());
  for (int i = 1; i <= 6; ++i) list.AddInt32(GetTag(kNumericSettingsColumns[i + 1].name), entry.Value(i));
  return 0;
}

int32_t NumericSettingsProvider::ReadRow(NumericSettings& entry, const PropertyList& row) {
  for (int i = 1; i <= 6; ++i) {
    int32_t value = 0;
    // A column that is missing or not a 4-byte integer leaves its value alone, which lets a row
    // update just some of the values.
    if (row.TryGetInt32(GetTag(kNumericSettingsColumns[i + 1].name), value)) entry.SetValue(i, value);
  }
  return 0;
}

int32_t NumericSettingsProvider::DoOpen(const PropertyList*) {
  std::shared_ptr<SettingsController> source;
  if (const int32_t resolved = ResolveSource(source); resolved != 0) return resolved;
  // Before the first row, so DoGetRow answers kNotFound until DoMoveNext has run.
  cursor_ = -1;
  // The pointers are shared with the list: later value changes show up in the rows, while entries
  // inserted or replaced later do not.
  items_ = EntriesOf(*source);
  return 0;
}

int32_t NumericSettingsProvider::DoMoveNext() {
  ++cursor_;
  // 1 means the end. With five items the first five calls answer 0, and the sixth moves the cursor
  // to 5 and answers 1.
  return cursor_ >= static_cast<int32_t>(items_.size()) ? 1 : 0;
}

int32_t NumericSettingsProvider::DoGetRow(std::optional<PropertyList>& row) {
  if (cursor_ < 0 || cursor_ >= static_cast<int32_t>(items_.size())) return kNotFound;
  return WriteRow(*items_[cursor_], row);
}

int32_t NumericSettingsProvider::DoClose() {
  items_.clear();
  return 0;
}

int32_t NumericSettingsProvider::DoGetRowByKey(const PropertyList& key, std::optional<PropertyList>& row) {
  std::shared_ptr<SettingsController> source;
  if (const int32_t resolved = ResolveSource(source); resolved != 0) return resolved;
  std::string name;
  key.TryGetString(GetTag(SettingsRowNames::kKeyColumn), name);
  for (const auto& entry : EntriesOf(*source)) {
    if (entry->Name() == name) return WriteRow(*entry, row);
  }
  return kNotFound;
}

int32_t NumericSettingsProvider::DoUpdateRow(int32_t flags, const PropertyList& row,
                                             std::optional<PropertyList>& result) {
  std::shared_ptr<SettingsController> source;
  if (const int32_t resolved = ResolveSource(source); resolved != 0) return resolved;
  std::string name;
  // The flag is tested as a bit, so flags 3 passes and 1 does not. A source that cannot be
  // resolved is reported before a bad argument.
  if (!row.TryGetString(GetTag(SettingsRowNames::kKeyColumn), name) || name != NumericSettings::kEditableName ||
      (flags & kUpdateFlag) == 0)
    return ResultCode::kInvalidArgument;
  const auto list = source->NumericEntries();
  const auto entry = list ? list->Find(name) : nullptr;
  if (!entry) return kNotFound;
  const int32_t read = ReadRow(*entry, row);
  // Written from the entry after the update, so the answer also holds the columns the peer did not
  // send and shows the values actually in force.
  WriteRow(*entry, result);
  return read;
}

int32_t NumericSettingsProvider::DoPutRow(int32_t flags, const PropertyList& row) {
  std::optional<PropertyList> ignored = PropertyList();
  return DoUpdateRow(flags, row, ignored);
}

}  // namespace tarvex::settings
